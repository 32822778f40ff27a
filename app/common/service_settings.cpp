/*
 * Fills the server's settings record by walking one table. Each reader starts from a copy of the
 * defaults and writes through the member pointer of each row, so option names, INI keys and record
 * fields stay in step. A file takes two calls: readRegularFile() fetches the text, then
 * settingsFromIni() parses it. Neither reader compares a value with the row's lowest and highest.
 */
#include "app/common/service_settings.h"

#include <INIReader.h>
#include <ini.h>

#include <cerrno>
#include <cstdint>
#include <iterator>
#include <system_error>
#include <vector>

#include "app/common/dorvaneservice.h"
#include "yos/yfile.h"
#include "yos/ypath.h"
#include "yutils/yutils_strings.h"

using CommandLineProcessing::ArgvParser;

const char kIniOption[] = "ini";
const char kIniSection[] = "default";

// The header declares this array with its length, so a new row needs the count changed there too.
// The INI check uses the address of a row as its map key.
const Setting kSettings[5] = {
    {"connections", "c", "Number of connections", &DorvaneLightServerConfig::conns, 1, INT32_MAX},
    {"port", "p", "Port for Server", &DorvaneLightServerConfig::port, 1, 65535},
    {"threads", "t", "Number of threads", &DorvaneLightServerConfig::threads, 1, 1024},
    {"threadQueuesize", "q", "Queue Size", &DorvaneLightServerConfig::threadQueueSize, 1,
     INT32_MAX},
    {"queueTimeout", "o", "Queue Timeout (ms)", &DorvaneLightServerConfig::queueTimeout, 0,
     INT32_MAX},
};

namespace {

void defineValueOption(ArgvParser& parser, const char* name, const char* shortName,
                       const char* description) {
  parser.defineOption(name, description, ArgvParser::OptionRequiresValue);
  parser.defineOptionAlternative(name, shortName);
}

// The low 32 bits of a number read from the INI file.
int low32Bits(long value) { return static_cast<int32_t>(static_cast<uint32_t>(value)); }

}  // namespace

void defineServiceOptions(ArgvParser& parser) {
  parser.setIntroductoryDescription("Dorvane Service");
  parser.setHelpOption("h", "help", "Dorvane Service Help.");
  for (size_t i = 0; i < std::size(kSettings); ++i) {
    defineValueOption(parser, kSettings[i].key, kSettings[i].shortName, kSettings[i].description);
    // The usage text lists the ini option second, after connections.
    if (i == 0) defineValueOption(parser, kIniOption, "i", "Ini file path");
  }
}

bool readRegularFile(const std::string& path, std::string& content, std::string& why) {
  YFile file;
  std::vector<uint8_t> bytes;
  // content is assigned only after both calls succeed, so a failure leaves the caller's string as
  // it was.
  if (file.openRegular(path.c_str(), "rb") && file.read(bytes)) {
    content.assign(bytes.begin(), bytes.end());
    return true;
  }
  // The reason is the system's, unless the path names something other than
  // a regular file, which openRegular() leaves unopened.
  const int error = errno;
  // The error number is saved before this call because looking up the path may itself change
  // errno.
  why = ypath::stat(path).kind == ypath::Kind::OTHER
            ? "not a regular file"
            : std::error_code(error, std::generic_category()).message();
  return false;
}

DorvaneLightServerConfig settingsFromIni(const std::string& content) {
  // Must be set before the reader is built, since INIReader parses the text in its constructor.
  ini_stop_on_first_error = 1;
  const INIReader reader(content.data(), content.size());
  DorvaneLightServerConfig settings = kvo::kDefaultServerConfig;
  for (const Setting& s : kSettings) {
    // The field's current value, still the default, serves as the fallback. With a 64-bit long,
    // "threads = 4294967297" is cut to 1.
    settings.*s.field = low32Bits(reader.GetInteger(kIniSection, s.key, settings.*s.field));
  }
  return settings;
}

// The ini option has no row in kSettings and is ignored here. With only "--port 8080" given, port
// becomes 8080 and connections stays 1.
DorvaneLightServerConfig settingsFromOptions(const ArgvParser& parser) {
  DorvaneLightServerConfig settings = kvo::kDefaultServerConfig;
  for (const Setting& s : kSettings) {
    if (parser.foundOption(s.key)) {
      settings.*s.field = yutils::stringToInt(parser.optionValue(s.key), settings.*s.field);
    }
  }
  return settings;
}
