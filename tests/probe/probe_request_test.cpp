// The probe as a health check: the built binary asks a real daemon, a closed
// port and scripted servers that answer wrongly or not at all, and its exit
// status and its one line say which it met. Its command-line errors come
// last.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "daemon/daemon_process.h"
#include "daemon/line_client.h"
#include "probe_run.h"
#include "scripted_server.h"

namespace probetest {
namespace {

using std::chrono::milliseconds;

// A wrong reply also covers a connection closed before a whole line came. No answer covers a
// failed connection, an unknown host and a reply that is not complete in time.
const int kWrongReply = 1;
const int kNoAnswer = 2;
const int kUsage = 64;

// One line on standard error, from the probe, nothing on standard output.
// Checked without a pattern: the line may carry a reply of 64 KiB.
void expectOneErrorLine(const ProbeRun& run, const std::string& part) {
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err.rfind("dorvaneprobe: ", 0), 0u) << run.err;
  EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
  EXPECT_NE(run.err.find(part), std::string::npos) << run.err;
}

// The reply line the probe prints for an answer: its first line without the
// line end.
std::string replyLine(const std::string& answer) {
  std::string line = answer.substr(0, answer.find('\n'));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line + "\n";
}

TEST(ProbeRequestTest, ExpectedRepliesOfARunningDaemon) {
  const int port = testutil::freePort();
  daemontest::DaemonProcess daemon;
  // The three connections asked for here come back as conns=3 in the INFO case below.
  ASSERT_TRUE(daemon.start({"-p", std::to_string(port), "-c", "3"}, std::nullopt));
  // The daemon has to answer once before the probe is run; otherwise a slow start would look like
  // a failure of the probe.
  ASSERT_TRUE(daemontest::requestLine(port, "PING", milliseconds(15000)));

  const std::string at = std::to_string(port);
  // The replies are regular expressions, hence the escaped dots for VERSION. The first row names
  // no request and still expects PONG, so it checks that PING is the default. The last row checks
  // the "--port=" spelling.
  const struct {
    std::vector<std::string> args;
    std::string reply;  // a pattern for the whole of standard output
  } cases[] = {
      {{"--port", at}, "PONG\n"},
      {{"--host", "localhost", "--port", at, "PING"}, "PONG\n"},
      {{"--port", at, "--timeout", "5000", "INFO"},
       "port=" + at + " conns=3 threads=1 queue=10 timeout=0\n"},
      {{"--port=" + at, "VERSION"}, "[0-9]+\\.[0-9]+\\.[0-9]+ [^ \n]+\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    const ProbeRun run = runProbe(c.args);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // regex_match covers the whole output, so extra text before or after the reply fails.
    EXPECT_TRUE(std::regex_match(run.out, std::regex(c.reply))) << run.out;
  }
}

TEST(ProbeRequestTest, ClosedPortIsNoAnswer) {
  const int port = testutil::freePort();  // claimed, never listened on
  const ProbeRun run = runProbe({"--port", std::to_string(port)});
  EXPECT_EQ(run.status, kNoAnswer);
  // Loopback refuses a connection to a port without a listener at once, so this result does not
  // come from a time-out.
  expectOneErrorLine(run, "port " + std::to_string(port) + ": cannot connect: Connection refused");
}

TEST(ProbeRequestTest, UnknownHostIsNoAnswer) {
  // The top-level name "invalid" is reserved and never resolves. No port is given, as the lookup
  // fails before one matters.
  const ProbeRun run = runProbe({"--host", "no-such-host.invalid"});
  EXPECT_EQ(run.status, kNoAnswer);
  expectOneErrorLine(run, "unknown host");
}

// The rows are filled by position. acceptBusy stands last with a default, so only the rows that
// need the option mention it.
struct ScriptCase {
  const char* name;
  const char* request;
  std::string answer;
  ScriptedServer::After after;
  int status;
  const char* message;  // part of the error line; empty for a success
  bool acceptBusy = false;
};

// GoogleTest finds this by the argument's type, so it must stay in the same namespace as
// ScriptCase. Without it a failing case would be shown as raw bytes, pointers included.
void PrintTo(const ScriptCase& c, std::ostream* out) { *out << c.name; }

class ProbeScriptTest : public ::testing::TestWithParam<ScriptCase> {};

TEST_P(ProbeScriptTest, StatusAndLine) {
  const ScriptCase& c = GetParam();
  ScriptedServer server(c.answer, c.after);
  ASSERT_NE(server.port(), 0);
  std::vector<std::string> args = {"--port", std::to_string(server.port()), "--timeout", "300"};
  if (c.acceptBusy) args.push_back("--accept-busy");
  args.push_back(c.request);
  const ProbeRun run = runProbe(args);
  EXPECT_EQ(run.status, c.status) << run.err;
  if (c.status == 0) {
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(run.out == replyLine(c.answer)) << run.out.size() << " bytes on standard output";
  } else {
    expectOneErrorLine(run, c.message);
  }
}

using After = ScriptedServer::After;

// Replies that fill the probe's limit of 64 KiB for a line, line end included.
const size_t kLongestLine = 65536;
std::string longLine(const std::string& head, char filler) {
  return head + std::string(kLongestLine - head.size() - 1, filler) + "\n";
}
std::string longInfo() {
  const std::string tail = " conns=2 threads=3 queue=4 timeout=5";
  std::string line = longLine("port=", '7');
  return line.replace(line.size() - 1 - tail.size(), tail.size(), tail);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, ProbeScriptTest,
    ::testing::Values(
        ScriptCase{"PongWithCarriageReturn", "PING", "PONG\r\n", After::kClose, 0, ""},
        ScriptCase{"Busy", "PING", "BUSY\n", After::kClose, kWrongReply,
                   "unexpected reply \"BUSY\""},
        ScriptCase{"BusyAccepted", "PING", "BUSY\n", After::kClose, 0, "", true},
        ScriptCase{"ErrorWhereBusyIsAccepted", "PING", "ERR unknown request\n", After::kClose,
                   kWrongReply, "unexpected reply", true},
        ScriptCase{"ErrorReply", "PING", "ERR unknown request\n", After::kClose, kWrongReply,
                   "unexpected reply"},
        ScriptCase{"PongInLowerCase", "PING", "pong\n", After::kClose, kWrongReply,
                   "unexpected reply"},
        ScriptCase{"PongWithoutLineEndThenClose", "PING", "PONG", After::kClose, kWrongReply,
                   "closed the connection without a reply"},
        ScriptCase{"CloseAtOnce", "PING", "", After::kClose, kWrongReply,
                   "closed the connection without a reply"},
        ScriptCase{"Silent", "PING", "", After::kStayOpen, kNoAnswer, "no reply within 300 ms"},
        ScriptCase{"HalfALine", "PING", "PO", After::kStayOpen, kNoAnswer,
                   "no reply within 300 ms"},
        ScriptCase{"InfoWithSettings", "INFO", "port=1 conns=2 threads=3 queue=4 timeout=5\n",
                   After::kClose, 0, ""},
        ScriptCase{"InfoCutShort", "INFO", "port=1 conns=2\n", After::kClose, kWrongReply,
                   "unexpected reply"},
        ScriptCase{"PongToInfo", "INFO", "PONG\n", After::kClose, kWrongReply, "unexpected reply"},
        ScriptCase{"VersionWithBuild", "VERSION", "3.0.12 build-77\n", After::kClose, 0, ""},
        ScriptCase{"VersionWithoutBuild", "VERSION", "3.0.12\n", After::kClose, kWrongReply,
                   "unexpected reply"},
        ScriptCase{"VersionWithALongBuild", "VERSION", longLine("3.0.12 b", 'x'), After::kClose, 0,
                   ""},
        ScriptCase{"VersionWithALongNumber", "VERSION", longLine("3.0.1", '2'), After::kClose,
                   kWrongReply, "unexpected reply"},
        ScriptCase{"InfoWithALongPort", "INFO", longInfo(), After::kClose, 0, ""},
        ScriptCase{"LongWrongReply", "PING", longLine("PONG", 'G'), After::kClose, kWrongReply,
                   "unexpected reply \"PONGGG"},
        ScriptCase{"LongerThanTheLimit", "VERSION", "3.0.12 b" + std::string(kLongestLine, 'x'),
                   After::kStayOpen, kWrongReply, "a reply without line end"}),
    [](const ::testing::TestParamInfo<ScriptCase>& info) { return info.param.name; });

TEST(ProbeRequestTest, CommandLineErrors) {
  // 0 and 65536 lie just outside the port range, "51000x" has text after a number, and "ping"
  // shows that requests are case-sensitive. The last row mixes the two modes of the probe.
  const std::vector<std::vector<std::string>> cases = {
      {"FOO"},
      {"ping"},
      {"PING", "INFO"},
      {"--port", "0"},
      {"--port", "65536"},
      {"--port", "51000x"},
      {"--port", "-1"},
      {"--timeout", "0"},
      {"--timeout", "abc"},
      {"--port"},
      {"--bogus"},
      {"--check-ini", "x.ini", "PING"},
  };
  for (const std::vector<std::string>& args : cases) {
    // The size check is needed because several rows have a single argument.
    SCOPED_TRACE(args.front() + (args.size() > 1 ? " " + args[1] : ""));
    const ProbeRun run = runProbe(args);
    EXPECT_EQ(run.status, kUsage);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind("dorvaneprobe: ", 0), 0u) << run.err;
    // The option list follows the error, so standard error has more than one line here and
    // expectOneErrorLine would not fit.
    EXPECT_NE(run.err.find("Available options"), std::string::npos);
  }
}

TEST(ProbeRequestTest, HelpListsTheExitStatuses) {
  const ProbeRun run = runProbe({"--help"});
  EXPECT_EQ(run.status, 0);
  for (const char* status : {"0 ", "1 ", "2 ", "3 ", "4 ", "5 ", "64 "})
    EXPECT_NE(run.out.find(std::string("    ") + status), std::string::npos) << status;
}

}  // namespace
}  // namespace probetest
