/*
 * Fills the server settings from an INI text or from a parsed command line. Both readers start
 * with a copy of the defaults and walk one table that pairs each key name with a member pointer,
 * so neither names a field itself. The options must be defined on the parser before it parses, and
 * parsed before they are read.
 */
#include "app/dorvaneserviced/service_settings.h"

#include <INIReader.h>
#include <ini.h>

#include <cerrno>
#include <cstdint>
#include <system_error>
#include <vector>

#include "app/common/dorvaneservice.h"
#include "yos/yfile.h"
#include "yos/ypath.h"
#include "yutils/yutils_strings.h"

using CommandLineProcessing::ArgvParser;

const char kIniOption[] = "ini";
const char kIniSection[] = "default";

// Each name must match a long name in kOptions, since settingsFromOptions() looks the option up by
// it. kIniOption has no row because it names a file, not a setting.
const SettingKey kSettingKeys[5] = {
    {"connections", &DorvaneLightServerConfig::conns},
    {"port", &DorvaneLightServerConfig::port},
    {"threads", &DorvaneLightServerConfig::threads},
    {"threadQueuesize", &DorvaneLightServerConfig::threadQueueSize},
    {"queueTimeout", &DorvaneLightServerConfig::queueTimeout},
};

namespace {

struct OptionDefinition {
  const char* name;
  const char* shortName;
  const char* description;
};

// In the order of the usage text.
const OptionDefinition kOptions[] = {
    {"connections", "c", "Number of connections"},
    {kIniOption, "i", "Ini file path"},
    {"port", "p", "Port for Server"},
    {"threads", "t", "Number of threads"},
    {"threadQueuesize", "q", "Queue Size"},
    {"queueTimeout", "o", "Queue Timeout (ms)"},
};

// The low 32 bits of a number read from the INI file.
int low32Bits(long value) { return static_cast<int32_t>(static_cast<uint32_t>(value)); }

}  // namespace

void defineServiceOptions(ArgvParser& parser) {
  parser.setIntroductoryDescription("Dorvane Service");
  parser.setHelpOption("h", "help", "Dorvane Service Help.");
  for (const OptionDefinition& option : kOptions) {
    parser.defineOption(option.name, option.description, ArgvParser::OptionRequiresValue);
    parser.defineOptionAlternative(option.name, option.shortName);
  }
}

bool readRegularFile(const std::string& path, std::string& content, std::string& why) {
  YFile file;
  std::vector<uint8_t> bytes;
  if (file.openRegular(path.c_str(), "rb") && file.read(bytes)) {
    content.assign(bytes.begin(), bytes.end());
    return true;
  }
  // The reason is the system's, unless the path names something other than
  // a regular file, which openRegular() leaves unopened.
  const int error = errno;
  // errno was copied before this call, because stat() may overwrite it. On this path content keeps
  // what it held.
  why = ypath::stat(path).kind == ypath::Kind::OTHER
            ? "not a regular file"
            : std::error_code(error, std::generic_category()).message();
  return false;
}

DorvaneLightServerConfig settingsFromIni(const std::string& content) {
  // A global of the INI parser, so it must be set before the reader's constructor parses the text.
  // Keys above a malformed line keep their values.
  ini_stop_on_first_error = 1;
  const INIReader reader(content.data(), content.size());
  DorvaneLightServerConfig settings = kvo::kDefaultServerConfig;
  for (const SettingKey& key : kSettingKeys) {
    // With a 64-bit long, 4294967297 becomes 1 and 4294967295 becomes -1.
    settings.*key.field = low32Bits(reader.GetInteger(kIniSection, key.name, settings.*key.field));
  }
  return settings;
}

DorvaneLightServerConfig settingsFromOptions(const ArgvParser& parser) {
  DorvaneLightServerConfig settings = kvo::kDefaultServerConfig;
  for (const SettingKey& key : kSettingKeys) {
    const int fallback = settings.*key.field;
    // When the option is absent, the default's own text is parsed back, so both cases share one
    // conversion.
    std::string text = yutils::toStringFormat("%d", fallback);
    if (parser.foundOption(key.name)) text = parser.optionValue(key.name);
    settings.*key.field = yutils::stringToInt(text, fallback);
  }
  return settings;
}
