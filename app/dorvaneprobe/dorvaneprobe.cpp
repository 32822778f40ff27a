// dorvaneprobe: asks a running server whether it serves (one request, one
// reply within a time limit), or checks an INI file the way the daemon reads
// it. One command with an exit status, for health checks, Kubernetes probes
// and operators before a restart. Runs on the main thread only.
//   dorvaneprobe [--host H] [--port P] [--timeout MS] [--accept-busy] [PING|INFO|VERSION]
//   dorvaneprobe --check-ini FILE
#include <cstdio>
#include <string>
#include <vector>

#include "app/common/dorvaneservice.h"
#include "app/common/service_settings.h"
#include "app/dorvaneprobe/ini_check.h"
#include "app/dorvaneprobe/line_exchange.h"
#include "app/dorvaneprobe/probe_replies.h"
#include "app/dorvaneprobe/service_access.h"
#include "parseargs/argvparser.h"

using CommandLineProcessing::ArgvParser;

namespace {

// Exit statuses, listed in the usage text and the operator's reference.
enum ExitStatus {
  kServes = 0,                // the expected reply in time, or an INI file without findings
  kWrongReply = 1,            // another reply, or the connection closed before one
  kNoAnswer = 2,              // no connection, or no reply within the time limit
  kIniFindings = 3,           // the INI file has findings (printed)
  kIniUnreadable = 4,         // the INI file cannot be read: the daemon's start would fail
  kIniServiceCannotRead = 5,  // the service's user could not read it (findings printed)
  kUsage = 64,                // a wrong command line
};

const char kProgram[] = "dorvaneprobe";
const char kDefaultHost[] = "127.0.0.1";
const int kDefaultTimeoutMs = 1000;
const int kLongestTimeoutMs = 3600000;
const char kDefaultRequest[] = "PING";

void defineOptions(ArgvParser& parser) {
  parser.setIntroductoryDescription(
      "Dorvane probe: sends one request to the server and exits 0 only on the expected reply "
      "within the time limit; or checks an INI file as the daemon reads it.\n"
      "dorvaneprobe [options] [PING|INFO|VERSION]  (PING when none is given)");
  parser.setHelpOption("h", "help", "This help.");
  parser.defineOption("host", "Server address or name (default 127.0.0.1)",
                      ArgvParser::OptionRequiresValue);
  parser.defineOption("port", "Server port (default 51000)", ArgvParser::OptionRequiresValue);
  parser.defineOption("timeout", "Time limit in milliseconds for the whole request (default 1000)",
                      ArgvParser::OptionRequiresValue);
  parser.defineOption("accept-busy",
                      "Count BUSY as a good reply: the server lives but is full (for liveness "
                      "checks, which should not restart a busy server)");
  parser.defineOption("check-ini",
                      "Prints the five settings the daemon would read from this INI file and "
                      "what is wrong in it",
                      ArgvParser::OptionRequiresValue);
  parser.addErrorCode(kServes, "the expected reply in time; an INI file without findings");
  parser.addErrorCode(kWrongReply, "another reply, or the connection closed before a reply");
  parser.addErrorCode(kNoAnswer, "no connection, or no reply within the time limit");
  parser.addErrorCode(kIniFindings, "the INI file has findings");
  parser.addErrorCode(kIniUnreadable, "the INI file cannot be read");
  parser.addErrorCode(kIniServiceCannotRead,
                      "the service's user could not read the INI file (others may not read it "
                      "or search a folder on the way)");
  parser.addErrorCode(kUsage, "a wrong command line");
}

int usageError(const ArgvParser& parser, const std::string& why) {
  std::fprintf(stderr, "%s: %s\n%s\n", kProgram, why.c_str(), parser.usageDescription().c_str());
  return kUsage;
}

// A whole decimal number from lowest to highest, nothing else.
bool readNumber(const std::string& text, int lowest, int highest, int& number) {
  if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != text.npos) {
    return false;
  }
  const long long value = std::stoll(text);
  if (value < lowest || value > highest) return false;
  number = static_cast<int>(value);
  return true;
}

int checkIniFile(const std::string& path) {
  std::string content;
  std::string why;
  if (!readRegularFile(path, content, why)) {
    std::fprintf(stderr, "%s: cannot read the INI file %s: %s\n", kProgram, path.c_str(),
                 why.c_str());
    return kIniUnreadable;
  }
  IniReport report = checkIni(content);
  // Readable here, perhaps only for root or the owner: the service's dynamic
  // user reads what others may read.
  const std::vector<std::string> obstacles = serviceReadObstacles(path);
  for (const std::string& obstacle : obstacles) report.findings.push_back({0, obstacle});
  std::fputs(formatIniReport(report, path).c_str(), stdout);
  if (!obstacles.empty()) return kIniServiceCannotRead;
  return report.findings.empty() ? kServes : kIniFindings;
}

int probe(const std::string& host, int port, const std::string& request, int timeoutMs,
          bool acceptBusy) {
  const LineExchange exchange = exchangeLine(host, port, request, timeoutMs);
  const std::string where = request + " to " + host + " port " + std::to_string(port);
  switch (exchange.outcome) {
    case LineExchange::Outcome::kReplied:
      if (isExpectedReply(request, exchange.reply) || (acceptBusy && isBusyReply(exchange.reply))) {
        std::printf("%s\n", exchange.reply.c_str());
        return kServes;
      }
      std::fprintf(stderr, "%s: %s: unexpected reply \"%s\"\n", kProgram, where.c_str(),
                   exchange.reply.c_str());
      return kWrongReply;
    case LineExchange::Outcome::kClosed:
      std::fprintf(stderr, "%s: %s: %s\n", kProgram, where.c_str(), exchange.detail.c_str());
      return kWrongReply;
    case LineExchange::Outcome::kNoConnection:
      std::fprintf(stderr, "%s: %s: %s\n", kProgram, where.c_str(), exchange.detail.c_str());
      return kNoAnswer;
    case LineExchange::Outcome::kTimedOut:
      std::fprintf(stderr, "%s: %s: %s within %d ms\n", kProgram, where.c_str(),
                   exchange.detail.c_str(), timeoutMs);
      return kNoAnswer;
  }
  return kNoAnswer;
}

}  // namespace

int main(int argc, const char** argv) {
  ArgvParser parser;
  defineOptions(parser);
  const ArgvParser::ParserResults parsed = parser.parse(argc, argv);
  if (parsed == ArgvParser::ParserHelpRequested) {
    std::printf("%s\n", parser.usageDescription().c_str());
    return kServes;
  }
  if (parsed != ArgvParser::NoParserError) {
    return usageError(parser, parser.parseErrorDescription(parsed));
  }
  if (parser.arguments() > 1) return usageError(parser, "more than one request");
  const std::string request = parser.arguments() == 1 ? parser.argument(0) : kDefaultRequest;

  if (parser.foundOption("check-ini")) {
    if (parser.arguments() != 0) return usageError(parser, "--check-ini takes no request");
    return checkIniFile(parser.optionValue("check-ini"));
  }
  if (!isProbeRequest(request)) return usageError(parser, "unknown request: " + request);
  int port = kvo::kDefaultServerConfig.port;
  if (parser.foundOption("port") && !readNumber(parser.optionValue("port"), 1, 65535, port)) {
    return usageError(parser, "--port takes a number from 1 to 65535");
  }
  int timeoutMs = kDefaultTimeoutMs;
  if (parser.foundOption("timeout") &&
      !readNumber(parser.optionValue("timeout"), 1, kLongestTimeoutMs, timeoutMs)) {
    return usageError(parser, "--timeout takes milliseconds from 1 to 3600000");
  }
  const std::string host = parser.foundOption("host") ? parser.optionValue("host") : kDefaultHost;
  return probe(host, port, request, timeoutMs, parser.foundOption("accept-busy"));
}
