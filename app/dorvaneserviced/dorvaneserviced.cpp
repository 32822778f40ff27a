// dorvaneserviced: sets up the global log from YL_LOGCFG, takes the five
// server settings from the default INI file, a named INI file or the command
// line, has the service controller create the recognition server and then
// waits on the main thread for a signal while the library's threads serve.
// SIGTERM or SIGINT stops it: the controller destroys the server, which
// drains the requests already read, on a thread of its own; then every
// queued log line goes to its files and the process exits 0. A further
// SIGTERM or SIGINT during the drain writes the queued lines and exits at
// once with 128 plus the signal's number. SIGHUP is ignored (there is nothing
// to reload) and SIGPIPE never ends the daemon. The signals are blocked
// before any thread starts, so that only the main thread takes them.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/common/dorvaneservice.h"
#include "app/dorvaneserviced/readiness.h"
#include "app/dorvaneserviced/service_settings.h"
#include "app/dorvaneserviced/stop_signals.h"
#include "parseargs/argvparser.h"
#include "ylog/ylog.h"
#include "yos/yjournal.h"
#include "yutils/yutils_strings.h"

using CommandLineProcessing::ArgvParser;

namespace {

const char kTopic[] = "DORVANESRV";
const unsigned int kUsageWidth = 80;
// Exit status after a start that created no server.
const int kFailedStartStatus = 1;
// Exit status after a stop whose server the library did not destroy.
const int kFailedStopStatus = 1;
// A signal ends a process with 128 plus its number, as the shell reports it.
const int kSignalStatusBase = 128;

// A "[LOG]" line on standard output, with the journal's priority prefix
// when standard output is the journal's stream.
void printConsoleLine(const std::string& text, yjournal::Priority priority = yjournal::INFO) {
  std::printf("%s[LOG]\t%s\r\n", yjournal::prefix(STDOUT_FILENO, priority), text.c_str());
  std::fflush(stdout);
}

// A failure in one line on standard error for the journal (as an error) or
// the terminal; the log and standard output keep their own lines.
void reportFailure(const char* what, const std::string& why) {
  std::fprintf(stderr, "%sdorvaneserviced: %s: %s\n",
               yjournal::prefix(STDERR_FILENO, yjournal::ERR), what, why.c_str());
}

void reportFailedStart(const std::string& why) { reportFailure("start failed", why); }

int startController(const DorvaneLightServerConfig& s) {
  if (kvo::DorvaneServiceController::create_instance(s) != nullptr &&
      kvo::DorvaneServiceController::instance()->create() == 0) {
    notifyServiceReady(s.port);
    return 0;
  }
  reportFailedStart(yutils::toStringFormat(
      "no server created with port %d, connections %d, threads %d, threadQueuesize %d, "
      "queueTimeout %d",
      s.port, s.conns, s.threads, s.threadQueueSize, s.queueTimeout));
  return -1;
}

// The queued log lines reach their files now instead of at the flush
// thread's next turn, which an exit would not wait for.
void writeQueuedLogLines() { YLog::getGlobalLog()->dumpToFile(); }

}  // namespace

std::string getIniFile() { return "/opt/dorvaneserver/dorvane.ini"; }

ArgvParser* initArgParser() {
  ArgvParser* parser = new ArgvParser();
  defineServiceOptions(*parser);
  return parser;
}

void printUsage(ArgvParser* parser) { printConsoleLine(parser->usageDescription(kUsageWidth)); }

// Settings from an INI file: configarg, or the default file when it is empty.
// NOLINTNEXTLINE(performance-unnecessary-value-param): its signature takes the path by value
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

// Destroys the server; the library drains it first.
int Stop() { return kvo::DorvaneServiceController::instance()->destroy(); }

// Serves until SIGTERM or SIGINT, then stops as the file's header says.
[[noreturn]] void Loop() {
  StopWaiter waiter;
  waiter.waitForStopSignal();
  notifyServiceStopping();
  int stopResult = -1;
  const int further = waiter.runUnlessSignalled([&stopResult] { stopResult = Stop(); });
  writeQueuedLogLines();
  if (further != 0) {
    std::fflush(stdout);
    std::_Exit(kSignalStatusBase + further);
  }
  if (stopResult != 0) reportFailure("stop failed", "the library did not destroy the server");
  // The server's threads are joined. The log's flush thread runs on, as at
  // a failed start's exit: the global log is never destroyed.
  std::exit(stopResult == 0 ? 0 : kFailedStopStatus);  // NOLINT(concurrency-mt-unsafe)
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
  blockDaemonSignals();
  // NOLINTNEXTLINE(concurrency-mt-unsafe): no other thread exists yet
  if (const char* logConfig = std::getenv("YL_LOGCFG")) YLog::init(logConfig);
  const std::unique_ptr<ArgvParser> parser(initArgParser());
  if (argc > 1) {
    const ArgvParser::ParserResults result = parser->parse(argc, argv);
    if (result != ArgvParser::NoParserError) {
      if (result != ArgvParser::ParserHelpRequested)
        printConsoleLine(parser->parseErrorDescription(result), yjournal::ERR);
      printUsage(parser.get());
      return -1;
    }
  }
  if (startFromChosenSource(parser.get(), argc) != 0) {
    // The lines that explain the failure reach their log files, as the
    // flush thread would have written them, instead of being lost at exit.
    writeQueuedLogLines();
    return kFailedStartStatus;
  }
  Loop();
}
