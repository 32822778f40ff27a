#include "app/dorvaneserviced/service_settings.h"

#include <INIReader.h>
#include <ini.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "yos/yfile.h"
#include "yos/ypath.h"
#include "yutils/yutils_strings.h"

using CommandLineProcessing::ArgvParser;

const char kIniOption[] = "ini";

namespace {

const char kIniSection[] = "default";

// One setting: its INI key and long option, where it goes, its default.
struct SettingSource {
  const char* name;
  int ServiceSettings::*field;
  int fallback;
};

// In reading order.
const SettingSource kSettingSources[] = {
    {"connections", &ServiceSettings::connections, 1},
    {"port", &ServiceSettings::port, 51000},
    {"threads", &ServiceSettings::threads, 1},
    {"threadQueuesize", &ServiceSettings::threadQueuesize, 10},
    {"queueTimeout", &ServiceSettings::queueTimeout, 0},
};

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
  why = ypath::stat(path).kind == ypath::Kind::OTHER ? "not a regular file" : std::strerror(error);
  return false;
}

ServiceSettings settingsFromIni(const std::string& content) {
  ini_stop_on_first_error = 1;
  const INIReader reader(content.data(), content.size());
  ServiceSettings settings{};
  for (const SettingSource& source : kSettingSources) {
    settings.*source.field =
        low32Bits(reader.GetInteger(kIniSection, source.name, source.fallback));
  }
  return settings;
}

ServiceSettings settingsFromOptions(const ArgvParser& parser) {
  ServiceSettings settings{};
  for (const SettingSource& source : kSettingSources) {
    std::string text = yutils::toStringFormat("%d", source.fallback);
    if (parser.foundOption(source.name)) text = parser.optionValue(source.name);
    settings.*source.field = yutils::stringToInt(text, source.fallback);
  }
  return settings;
}
