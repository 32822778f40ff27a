// dorvaneserviced: sets up the global log from YL_LOGCFG, takes the five
// server settings from the default INI file, a named INI file or the command
// line, has the service controller create the recognition server and then
// sleeps for ever while the library's threads serve. No signal is handled:
// the process ends when it is killed.
#include <INIReader.h>
#include <fcntl.h>
#include <ini.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/common/dorvaneservice.h"
#include "parseargs/argvparser.h"
#include "ylog/ylog.h"
#include "yutils/yutils_strings.h"

using CommandLineProcessing::ArgvParser;

namespace {

const char kTopic[] = "DORVANESRV";
const char kIniSection[] = "default";
const char kIniOption[] = "ini";
const unsigned int kUsageWidth = 80;
// Exit status after a start that created no server.
const int kFailedStartStatus = 1;

struct ServiceSettings {
  int connections;
  int port;
  int threads;
  int threadQueuesize;
  int queueTimeout;
};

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

void printConsoleLine(const std::string& text) {
  std::printf("[LOG]\t%s\r\n", text.c_str());
  std::fflush(stdout);
}

// The whole content of a regular file. False when the path cannot be opened
// or names something that is not a readable regular file (a directory, a
// pipe, a device), so that such a path counts as a file that fails to open.
bool readRegularFile(const std::string& path, std::string& content) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info;
  bool readable = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  char chunk[4096];
  ssize_t got = 0;
  while (readable && (got = read(fd, chunk, sizeof chunk)) > 0) content.append(chunk, got);
  readable = readable && got == 0;
  close(fd);
  return readable;
}

// The low 32 bits of a number read from the INI file.
int low32Bits(long value) { return static_cast<int32_t>(static_cast<uint32_t>(value)); }

int startController(const ServiceSettings& s) {
  if (kvo::DorvaneServiceController::create_instance(s.port, s.connections, s.threads,
                                                     s.threadQueuesize, s.queueTimeout) == nullptr)
    return -1;
  return kvo::DorvaneServiceController::instance()->create();
}

}  // namespace

std::string getIniFile() { return "/opt/dorvaneserver/dorvane.ini"; }

ArgvParser* initArgParser() {
  ArgvParser* parser = new ArgvParser();
  parser->setIntroductoryDescription("Dorvane Service");
  parser->setHelpOption("h", "help", "Dorvane Service Help.");
  for (const OptionDefinition& option : kOptions) {
    parser->defineOption(option.name, option.description, ArgvParser::OptionRequiresValue);
    parser->defineOptionAlternative(option.name, option.shortName);
  }
  return parser;
}

void printUsage(ArgvParser* parser) { printConsoleLine(parser->usageDescription(kUsageWidth)); }

// Settings from an INI file: configarg, or the default file when it is empty.
// Numbers take automatic base detection; reading stops at the first malformed
// line, so later keys keep their defaults.
int startService(std::string configarg) {
  const std::string path = configarg.empty() ? getIniFile() : configarg;
  YLOG_WRITE(kTopic, 0, YLogConfig::INFO, "Start parser file : %s", path.c_str());
  std::string content;
  if (!readRegularFile(path, content)) {
    YLOG_WRITE(kTopic, 0, YLogConfig::CRITICAL, "Error to open file %s", path.c_str());
    return -1;
  }
  ini_stop_on_first_error = 1;
  ServiceSettings settings{};
  {
    const INIReader reader(content.data(), content.size());
    for (const SettingSource& source : kSettingSources)
      settings.*source.field =
          low32Bits(reader.GetInteger(kIniSection, source.name, source.fallback));
  }
  return startController(settings);
}

// Settings from the parsed command line, each given one or its default.
int startService(ArgvParser* parser) {
  ServiceSettings settings{};
  for (const SettingSource& source : kSettingSources) {
    std::string text = yutils::toStringFormat("%d", source.fallback);
    if (parser->foundOption(source.name)) text = parser->optionValue(source.name);
    settings.*source.field = yutils::stringToInt(text, source.fallback);
  }
  return startController(settings);
}

// Destroys the server. The running daemon never gets here: it sleeps until
// it is killed.
int Stop() { return kvo::DorvaneServiceController::instance()->destroy(); }

[[noreturn]] void Loop() {
  for (;;) usleep(1000000);
}

namespace {

// Without arguments the default INI file; with the ini option that file;
// otherwise the command-line options.
int startFromChosenSource(ArgvParser* parser, int argc) {
  if (argc <= 1) return startService(std::string());
  if (parser->foundOption(kIniOption)) return startService(parser->optionValue(kIniOption));
  return startService(parser);
}

}  // namespace

int main(int argc, const char** argv) {
  if (const char* logConfig = std::getenv("YL_LOGCFG")) YLog::init(logConfig);
  const std::unique_ptr<ArgvParser> parser(initArgParser());
  if (argc > 1) {
    const ArgvParser::ParserResults result = parser->parse(argc, argv);
    if (result != ArgvParser::NoParserError) {
      if (result != ArgvParser::ParserHelpRequested)
        printConsoleLine(parser->parseErrorDescription(result));
      printUsage(parser.get());
      return -1;
    }
  }
  if (startFromChosenSource(parser.get(), argc) != 0) return kFailedStartStatus;
  Loop();
}
