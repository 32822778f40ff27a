// dorvaneserviced: sets up the global log from YL_LOGCFG, takes the five
// server settings from the default INI file, a named INI file or the command
// line, has the service controller create the recognition server and then
// waits on the main thread for a stop signal while the library's threads
// serve. SIGTERM or SIGINT stops it: the controller destroys the server,
// which drains the requests already read; then every queued log line goes to
// its files, one line on standard error says how the stop went, and the
// process exits 0. A further SIGTERM or SIGINT during the drain writes the
// queued lines and exits at once with 128 plus the signal's number. SIGHUP
// is ignored (there is nothing to reload) and SIGPIPE never ends the daemon.
// The signals are blocked before any thread starts and read on a thread of
// their own (StopSignals), made first of all, so that the stop needs no
// thread or descriptor it would have to make when it comes.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <system_error>

#include "app/common/dorvaneservice.h"
#include "app/common/service_settings.h"
#include "app/dorvaneserviced/readiness.h"
#include "app/dorvaneserviced/stop_report.h"
#include "app/dorvaneserviced/stop_signals.h"
#include "parseargs/argvparser.h"
#include "yjournal/yjournal.h"
#include "ylog/ylog.h"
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

// A failure in one line on standard error, as an error.
void reportFailure(const std::string& what, const std::string& why) {
  reportOnStandardError(yjournal::ERR, what + ": " + why);
}

void reportFailedStart(const std::string& why) { reportFailure("start failed", why); }

// Why nothing can listen on port, in the system's words, as the daemon finds
// when it tries itself; empty when a socket could listen there.
std::string whyPortCannotBeListenedOn(int port) {
  if (port < 1 || port > 65535) return "";
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return "";  // nothing learnt about the port
  const int on = 1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(static_cast<uint16_t>(port));
  std::string why;
  if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 1) != 0)
    why = std::generic_category().message(errno);
  close(fd);
  return why;
}

// The library may say why it created no server, on its own lines; a port
// nothing can listen on is also said here, as an error.
int startController(const DorvaneLightServerConfig& s) {
  if (kvo::DorvaneServiceController::create_instance(s) != nullptr &&
      kvo::DorvaneServiceController::instance()->create() == 0) {
    notifyServiceReady(s.port);
    return 0;
  }
  const std::string portProblem = whyPortCannotBeListenedOn(s.port);
  if (!portProblem.empty())
    reportFailedStart("cannot listen on port " + std::to_string(s.port) + ": " + portProblem);
  reportFailedStart(yutils::toStringFormat(
      "no server created with port %d, connections %d, threads %d, threadQueuesize %d, "
      "queueTimeout %d",
      s.port, s.conns, s.threads, s.threadQueueSize, s.queueTimeout));
  return -1;
}

// Made first of all in main; never destroyed.
StopSignals* stopSignals = nullptr;
// Set once YL_LOGCFG has set the log up. Without it the log is disabled and
// queues no line, and is made on the main thread's first use.
std::atomic<bool> logSetUp{false};

// The queued log lines reach their files now instead of at the flush
// thread's next turn, which an exit would not wait for.
void writeQueuedLogLines() { YLog::getGlobalLog()->dumpToFile(); }

// StopSignals' EndAtOnce. Standard output is left alone: a console nobody
// reads may hold it.
[[noreturn]] void endAtOnce(int stopSignal, int endingSignal, std::chrono::milliseconds sinceStop) {
  if (logSetUp.load()) writeQueuedLogLines();
  reportStopEndedAtOnce(stopSignal, endingSignal, sinceStop);
  std::_Exit(kSignalStatusBase + (endingSignal != 0 ? endingSignal : stopSignal));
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

// Serves until SIGTERM or SIGINT, then stops as the file's header says; a
// further signal meanwhile ends the process on the signal thread.
[[noreturn]] void Loop() {
  const int stopSignal = stopSignals->waitForStop();
  notifyServiceStopping();
  const auto began = std::chrono::steady_clock::now();
  const int stopResult = Stop();
  const auto drained = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - began);
  writeQueuedLogLines();
  reportStop(stopSignal, drained);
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
  std::string why;
  stopSignals = StopSignals::start(endAtOnce, why);
  if (stopSignals == nullptr) {
    reportFailedStart(why);
    return kFailedStartStatus;
  }
  openServiceNotification();
  // NOLINTNEXTLINE(concurrency-mt-unsafe): nothing in the process sets the environment
  if (const char* logConfig = std::getenv("YL_LOGCFG")) {
    YLog::init(logConfig);
    logSetUp.store(true);
  }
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
