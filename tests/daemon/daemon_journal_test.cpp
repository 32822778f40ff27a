// The daemon's own lines when its console is the journal's stream: "[LOG]"
// lines carry priority 6, a command-line error 3, the lines on standard
// error that say why a start failed 3 (a port taken included), beside the
// log's own prefixes; a stop's line says the signal and the drain's time at
// 5, or at 4 what the drain limit cut or that a further signal ended it.
// Elsewhere every test of the daemon sees its lines without a prefix.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "daemon_fixture.h"
#include "testutil/scoped_variable.h"

namespace daemontest {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using testutil::LineClient;
using testutil::ScopedVariable;

struct JournalCase {
  const char* name;
  std::vector<std::string> args;
  int status;
  std::string output;  // standard output and standard error, one stream
};

class DaemonJournalTest : public DaemonTest {};

TEST_F(DaemonJournalTest, OwnLinesCarryTheirPriority) {
  const std::string missing = dir.file("missing.ini");
  const std::string usage = std::string("<6>[LOG]\t") + kUsage + "\r\n";
  const JournalCase cases[] = {
      {"help", {"-h"}, 255, usage},
      {"unknown option", {"--bogus"}, 255, "<3>[LOG]\tUnknown option: 'bogus'\r\n" + usage},
      {"INI file missing",
       {"-i", missing},
       1,
       "<6>" + infoLine("Start parser file : " + missing) + "<2>" +
           criticalLine("Error to open file " + missing) +
           "<3>dorvaneserviced: start failed: cannot read the INI file " + missing +
           ": No such file or directory\n"},
  };
  for (const JournalCase& c : cases) {
    SCOPED_TRACE(c.name);
    Launch launch;
    launch.journalConsole = true;
    DaemonProcess process;
    ASSERT_TRUE(process.start(c.args, rules, launch));
    EXPECT_EQ(process.waitForExit(kStartTimeout), c.status);
    EXPECT_EQ(process.output(), c.output);
  }
}

TEST_F(DaemonJournalTest, PortTakenSaysItsCauseAsAnError) {
  const PortHolder taken;
  const std::string port = std::to_string(taken.port());
  Launch launch;
  launch.journalConsole = true;
  DaemonProcess process;
  ASSERT_TRUE(process.start({"-p", port}, rules, launch));
  EXPECT_EQ(process.waitForExit(kStartTimeout), 1);
  EXPECT_THAT(process.output(),
              HasSubstr("\n<3>dorvaneserviced: start failed: cannot listen on port " + port +
                        ": Address already in use\n<3>dorvaneserviced: start failed: no server "
                        "created with port " +
                        port + ", "));
}

struct StopCase {
  const char* name;
  int drainMs;         // the drain limit
  bool requestInWork;  // a request that takes longer than any drain limit here
  int furtherSignal;   // sent once the drain has begun; 0 for none
  int status;
  const char* priority;
  const char* report;  // pattern of the stop's line, after "dorvaneserviced: "
};

class DaemonStopReportTest : public DaemonTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(DaemonStopReportTest, StopSaysHowItWentOnStandardError) {
  const StopCase& c = GetParam();
  const ScopedVariable drain("DORVANE_LIGHT_DRAIN_MS", c.drainMs);
  const ScopedVariable work("DORVANE_LIGHT_WORK_MS", c.requestInWork ? 600000 : 0);
  const int port = freePort();
  Launch launch;
  launch.journalConsole = true;
  ASSERT_TRUE(daemon.start({"-p", std::to_string(port), "-c", "1"}, rules, launch));
  ASSERT_TRUE(daemon.waitForOutput(hasWholeBlock, kStartTimeout));
  // The block comes before the server listens.
  std::unique_ptr<LineClient> working;
  const auto deadline = DaemonProcess::Clock::now() + kStartTimeout;
  while (!(working = std::make_unique<LineClient>(port))->connected() &&
         DaemonProcess::Clock::now() < deadline)
    usleep(10000);
  ASSERT_TRUE(working->connected());
  if (c.requestInWork) {
    ASSERT_TRUE(working->send("PING\n"));
    // Turned away beyond conns 1: the first client's request was read.
    LineClient beyondConns(port);
    ASSERT_EQ(beyondConns.readLine(), "BUSY");
  }
  const size_t before = daemon.output().size();
  ASSERT_TRUE(daemon.signal(SIGTERM));
  if (c.furtherSignal != 0) {
    // Refused clients show that the drain has begun.
    ASSERT_TRUE(refusedWithin(port, kStartTimeout));
    ASSERT_TRUE(daemon.signal(c.furtherSignal));
  }
  EXPECT_EQ(daemon.waitForExit(milliseconds(15000)), c.status);
  EXPECT_THAT(daemon.output().substr(before),
              MatchesRegex(c.priority + std::string("dorvaneserviced: ") + c.report + "\n"));
}

INSTANTIATE_TEST_SUITE_P(
    Stops, DaemonStopReportTest,
    ::testing::Values(
        StopCase{"Drained", 600000, false, 0, 0, "<5>", "stop on SIGTERM: drained in [0-9]+ ms"},
        StopCase{"CutByTheDrainLimit", 300, true, 0, 0, "<4>",
                 "stop on SIGTERM: drained in [3-9][0-9][0-9] ms; the drain limit cut "
                 "connections: 1, requests with no reply: 1"},
        StopCase{"EndedByAFurtherSignal", 600000, true, SIGINT, 128 + SIGINT, "<4>",
                 "stop on SIGTERM: ended at once by SIGINT after [0-9]+ ms; replies still owed "
                 "are not sent"}),
    [](const ::testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace daemontest
