// The daemon's five server settings and their sources: the command-line
// options it defines, the text of an INI file and a parsed command line.
// Every reading yields the library's own settings record, filled from the
// defaults of kvo::kDefaultServerConfig where the source is silent. Pure
// functions of their inputs; the start-up in dorvaneserviced.cpp (and the
// probe and the fuzz targets) call them on one thread.
#pragma once

#include <cstdint>
#include <string>

#include "dorvane_light_api_server.h"
#include "parseargs/argvparser.h"

// The settings record under the name the daemon's readers used first.
using ServiceSettings = DorvaneLightServerConfig;

// Long name of the option that names an INI file.
extern const char kIniOption[];
// The INI section that holds the settings.
extern const char kIniSection[];

// One setting: its INI key, which is also its long option, and its field.
struct SettingKey {
  const char* name;
  int32_t DorvaneLightServerConfig::*field;
};
// The five settings in reading order: connections, port, threads,
// threadQueuesize, queueTimeout.
extern const SettingKey kSettingKeys[5];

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
