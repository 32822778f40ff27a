// dorvaneserviced: sets up the global log from YL_LOGCFG, takes the five
// server settings from the default INI file, a named INI file or the command
// line, has the service controller create the recognition server and then
// sleeps for ever while the library's threads serve. No signal is handled:
// the process ends when it is killed.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/common/dorvaneservice.h"
#include "app/dorvaneserviced/readiness.h"
#include "app/dorvaneserviced/service_settings.h"
#include "parseargs/argvparser.h"
#include "ylog/ylog.h"
#include "yutils/yutils_strings.h"

using CommandLineProcessing::ArgvParser;

namespace {

const char kTopic[] = "DORVANESRV";
const unsigned int kUsageWidth = 80;
// Exit status after a start that created no server.
const int kFailedStartStatus = 1;

void printConsoleLine(const std::string& text) {
  std::printf("[LOG]\t%s\r\n", text.c_str());
  std::fflush(stdout);
}

// Why a start failed, in one line on standard error for the journal or the
// terminal; the log and standard output keep their own lines.
void reportFailedStart(const std::string& why) {
  std::fprintf(stderr, "dorvaneserviced: start failed: %s\n", why.c_str());
}

int startController(const ServiceSettings& s) {
  if (kvo::DorvaneServiceController::create_instance(
          s.port, s.connections, s.threads, s.threadQueuesize, s.queueTimeout) != nullptr &&
      kvo::DorvaneServiceController::instance()->create() == 0) {
    notifyServiceReady(s.port);
    return 0;
  }
  reportFailedStart(yutils::toStringFormat(
      "no server created with port %d, connections %d, threads %d, threadQueuesize %d, "
      "queueTimeout %d",
      s.port, s.connections, s.threads, s.threadQueuesize, s.queueTimeout));
  return -1;
}

}  // namespace

std::string getIniFile() { return "/opt/dorvaneserver/dorvane.ini"; }

ArgvParser* initArgParser() {
  ArgvParser* parser = new ArgvParser();
  defineServiceOptions(*parser);
  return parser;
}

void printUsage(ArgvParser* parser) { printConsoleLine(parser->usageDescription(kUsageWidth)); }

// Settings from an INI file: configarg, or the default file when it is empty.
int startService(std::string configarg) {
  const std::string path = configarg.empty() ? getIniFile() : configarg;
  YLOG_WRITE(kTopic, 0, YLogConfig::INFO, "Start parser file : %s", path.c_str());
  std::string content;
  std::string why;
  if (!readRegularFile(path, content, why)) {
    YLOG_WRITE(kTopic, 0, YLogConfig::CRITICAL, "Error to open file %s", path.c_str());
    reportFailedStart("cannot read the INI file " + path + ": " + why);
    return -1;
  }
  return startController(settingsFromIni(content));
}

// Settings from the parsed command line, each given one or its default.
int startService(ArgvParser* parser) { return startController(settingsFromOptions(*parser)); }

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
  if (startFromChosenSource(parser.get(), argc) != 0) {
    // The lines that explain the failure reach their log files now, as the
    // flush thread would have written them, instead of being lost at exit.
    // The start has written through the global log, so it exists.
    YLog::getGlobalLog()->dumpToFile();
    return kFailedStartStatus;
  }
  Loop();
}
