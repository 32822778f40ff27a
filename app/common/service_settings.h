// The daemon's five server settings, described once in kSettings, and their
// readers: the command-line options the daemon defines, the text of an INI
// file and a parsed command line. Every reading yields the library's own
// settings record, filled from kvo::kDefaultServerConfig where the source is
// silent. The daemon's start-up, the probe and the fuzz targets call them on
// one thread: settingsFromIni sets inih's process-wide stop-on-first-error.
#pragma once

#include <cstdint>
#include <string>

#include "dorvane_light_api_server.h"
#include "parseargs/argvparser.h"

// Long name of the option that names an INI file.
extern const char kIniOption[];
// The INI section that holds the settings.
extern const char kIniSection[];

// One setting: its INI key, which is also its long option, its short option
// and description, its field in the record, and the values the server
// library accepts for it (outside them its create fails).
struct Setting {
  const char* key;
  const char* shortName;
  const char* description;
  int32_t DorvaneLightServerConfig::*field;
  int32_t lowest;
  int32_t highest;
};
// The five settings in reading order: connections, port, threads,
// threadQueuesize, queueTimeout.
extern const Setting kSettings[5];

// Defines the introduction, the help option and the six value options, in
// the order of the usage text.
void defineServiceOptions(CommandLineProcessing::ArgvParser& parser);

// The whole content of a regular file. False when the path cannot be opened
// or names something that is not a readable regular file (a directory, a
// pipe, a device), so that such a path counts as a file that fails to open;
// why then says what was wrong ("No such file or directory", "not a regular
// file"). Never blocks, whatever the path names.
bool readRegularFile(const std::string& path, std::string& content, std::string& why);

// Settings from the section "default" of an INI text; a missing or
// unreadable key takes its default. Numbers take automatic base detection
// and keep their low 32 bits; reading stops at the first malformed line.
DorvaneLightServerConfig settingsFromIni(const std::string& content);

// Settings from the options parse() recorded; a missing or non-numeric
// option takes its default.
DorvaneLightServerConfig settingsFromOptions(const CommandLineProcessing::ArgvParser& parser);
