// How the daemon stops: SIGTERM and SIGINT end it with status 0 once the
// server has drained and every log line is in its file, also as PID 1 of a
// PID namespace; a further signal during a drain ends it at once with 128
// plus that signal's number; SIGHUP and a console nobody reads leave it
// serving.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <optional>
#include <string>

#include "daemon_fixture.h"
#include "notify_socket.h"
#include "testutil/scoped_variable.h"

namespace daemontest {
namespace {

using testutil::LineClient;
using testutil::ScopedVariable;

// What a stop may take without a request in work, counted from the signal.
const milliseconds kIdleStop{1000};
// Long enough for any ending in these tests, short of the drain limits set.
const milliseconds kExitTimeout{15000};

std::string signalName(int signo) { return signo == SIGTERM ? "SIGTERM" : "SIGINT"; }

class DaemonStopTest : public DaemonTest {
 protected:
  void SetUp() override {
    DaemonTest::SetUp();
    testutil::writeFile(rules, "DORVANESRV ; INFO ; SIMPLE ; [STDOUT]," + log + " ; 0,0\n");
  }

  // Starts the daemon on port with one connection and one thread and waits
  // until it says that it listens.
  void startServing(const Launch& launch = Launch()) {
    ASSERT_TRUE(notify.bound());
    ASSERT_TRUE(daemon.start({"-p", std::to_string(port), "-c", "1", "-t", "1"}, rules, launch));
    ASSERT_EQ(notify.receive(kStartTimeout),
              "READY=1\nSTATUS=Listening on port " + std::to_string(port));
  }

  // Holds the one connection with a PING in work: a second client is turned
  // away, so the first was admitted with its request sent before.
  void holdRequestInWork(LineClient& working) {
    ASSERT_TRUE(working.send("PING\n"));
    LineClient beyondConns(port);
    ASSERT_EQ(beyondConns.readLine(), "BUSY");
  }

  // The daemon's start block, with the build revision its log file shows.
  std::string expectedBlock() const {
    const DorvaneLightServerConfig s{port, 1, 1, 10, 0};
    return startBlock(s, buildRevisionIn(testutil::readFile(log)));
  }

  // Sends signo and returns the exit status; elapsed is the time it took.
  std::optional<int> stopWith(int signo, milliseconds& elapsed) {
    const auto sent = DaemonProcess::Clock::now();
    EXPECT_TRUE(daemon.signal(signo));
    const std::optional<int> status = daemon.waitForExit(kExitTimeout);
    elapsed = std::chrono::duration_cast<milliseconds>(DaemonProcess::Clock::now() - sent);
    return status;
  }

  const std::string log = dir.file("dorvaneserviced.log");
  const int port = freePort();
  NotifySocket notify{dir.file("notify")};
};

class DaemonStopSignalTest : public DaemonStopTest, public ::testing::WithParamInterface<int> {};

TEST_P(DaemonStopSignalTest, RightAfterTheFirstPongEndsItCleanlyWithEveryLineInItsFile) {
  startServing();
  ASSERT_EQ(requestLine(port, "PING", kStartTimeout), "PONG");
  ASSERT_TRUE(daemon.waitForOutput(hasWholeBlock, kStartTimeout)) << daemon.output();
  milliseconds elapsed{};
  EXPECT_EQ(stopWith(GetParam(), elapsed), 0);
  EXPECT_LT(elapsed, kIdleStop);
  EXPECT_EQ(daemon.output(), expectedBlock());
  EXPECT_EQ(testutil::readFile(log), daemon.output());
  // The stop's own line goes to standard error only.
  EXPECT_THAT(daemon.errors(),
              ::testing::MatchesRegex("dorvaneserviced: stop on " + signalName(GetParam()) +
                                      ": drained in [0-9]+ ms\n"));
}

TEST_P(DaemonStopSignalTest, AsPidOneOfItsOwnPidNamespaceEndsCleanly) {
  if (!pidNamespacesPermitted()) GTEST_SKIP() << "this process may not make PID namespaces";
  Launch launch;
  launch.ownPidNamespace = true;
  startServing(launch);
  ASSERT_EQ(requestLine(port, "PING", kStartTimeout), "PONG");
  ASSERT_TRUE(daemon.waitForOutput(hasWholeBlock, kStartTimeout)) << daemon.output();
  milliseconds elapsed{};
  EXPECT_EQ(stopWith(GetParam(), elapsed), 0);
  EXPECT_LT(elapsed, kIdleStop);
  EXPECT_EQ(testutil::readFile(log), expectedBlock());
}

INSTANTIATE_TEST_SUITE_P(Signals, DaemonStopSignalTest, ::testing::Values(SIGTERM, SIGINT),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return signalName(info.param);
                         });

TEST_F(DaemonStopTest, AnswersTheRequestInWorkWhileRefusingNewClients) {
  const ScopedVariable work("DORVANE_LIGHT_WORK_MS", 2000);
  startServing();
  LineClient working(port);
  holdRequestInWork(working);

  ASSERT_TRUE(daemon.signal(SIGTERM));
  EXPECT_TRUE(refusedWithin(port, kExitTimeout));
  EXPECT_EQ(working.readLine(), "PONG");
  EXPECT_EQ(daemon.waitForExit(kExitTimeout), 0);
  EXPECT_EQ(testutil::readFile(log), expectedBlock());
}

struct SignalPair {
  int first;
  int further;
};

class DaemonFurtherSignalTest : public DaemonStopTest,
                                public ::testing::WithParamInterface<SignalPair> {};

TEST_P(DaemonFurtherSignalTest, EndsALongDrainAtOnceWithTheLogWritten) {
  const SignalPair signals = GetParam();
  const ScopedVariable work("DORVANE_LIGHT_WORK_MS", 600000);
  const ScopedVariable drain("DORVANE_LIGHT_DRAIN_MS", 600000);
  startServing();
  LineClient working(port);
  holdRequestInWork(working);

  ASSERT_TRUE(daemon.signal(signals.first));
  // Refused clients show that the drain has begun.
  ASSERT_TRUE(refusedWithin(port, kExitTimeout));
  milliseconds elapsed{};
  EXPECT_EQ(stopWith(signals.further, elapsed), 128 + signals.further);
  EXPECT_LT(elapsed, kIdleStop);
  EXPECT_EQ(testutil::readFile(log), expectedBlock());
}

INSTANTIATE_TEST_SUITE_P(Signals, DaemonFurtherSignalTest,
                         ::testing::Values(SignalPair{SIGTERM, SIGINT}, SignalPair{SIGINT, SIGTERM},
                                           SignalPair{SIGTERM, SIGTERM}),
                         [](const ::testing::TestParamInfo<SignalPair>& info) {
                           return signalName(info.param.first) + "Then" +
                                  signalName(info.param.further);
                         });

TEST_F(DaemonStopTest, SighupLeavesItServing) {
  startServing();
  ASSERT_TRUE(daemon.signal(SIGHUP));
  EXPECT_EQ(requestLine(port, "PING", kStartTimeout), "PONG");
  // Had SIGHUP ended it, it would have no exit status to show for the
  // SIGTERM sent after it.
  milliseconds elapsed{};
  EXPECT_EQ(stopWith(SIGTERM, elapsed), 0);
}

TEST_F(DaemonStopTest, ConsoleClosedBeforeTheStartLeavesItServing) {
  Launch launch;
  launch.unreadConsole = true;
  startServing(launch);
  milliseconds elapsed{};
  EXPECT_EQ(stopWith(SIGTERM, elapsed), 0);
  EXPECT_EQ(testutil::readFile(log), expectedBlock());
}

}  // namespace
}  // namespace daemontest
