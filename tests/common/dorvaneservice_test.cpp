// The service controller with the stand-in library and the global log.
#include "app/common/dorvaneservice.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <regex>
#include <string>
#include <vector>

#include "testutil/start_block.h"
#include "testutil/tcp_client.h"
#include "ylog/capture_sink.h"
#include "ylog/log_test_util.h"
#include "ylog/ylog.h"

namespace {

using kvo::DorvaneServiceController;

const char kPrefix[] = "[DORVANESRV : 0x0000 : INFO] -> ";
const char kBuildLabel[] = "\tBUILD           :";

struct Settings {
  const char* name;
  int port;
  int conns;
  int threads;
  int queue;
  int timeout;
};

void PrintTo(const Settings& s, std::ostream* os) { *os << s.name; }

DorvaneLightServerConfig record(const Settings& s) {
  return DorvaneLightServerConfig{s.port, s.conns, s.threads, s.queue, s.timeout};
}

// Routes the controller's topic to the console and into a capture sink, and
// takes both away again afterwards.
class DorvaneServiceControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    YLog::getGlobalLog()->addTopic("DORVANESRV", YLogConfig::INFO, YLogConfig::SIMPLE, {"[STDOUT]"},
                                   {0});
    YLog::getGlobalLog()->addSink(&sink);
  }
  void TearDown() override {
    YLog::getGlobalLog()->removeSink(&sink);
    YLog::getGlobalLog()->removeTopic("DORVANESRV", YLogConfig::INFO);
  }

  // Runs create() and checks that the fourteen lines reached the sink and the
  // console exactly, each written from the controller's source with id 0.
  int createAndCheckLog(DorvaneServiceController& controller, const Settings& s) {
    int result = 0;
    const std::string console = testutil::captureStdout([&] { result = controller.create(); });
    const std::vector<YLog::LogEntry> entries = sink.entries();
    EXPECT_EQ(entries.size(), 14u);
    if (entries.size() != 14u) return result;

    const std::string revision =
        entries[7].buffer.substr(std::string(kPrefix).size() + std::string(kBuildLabel).size(), 7);
    EXPECT_TRUE(std::regex_match(revision, std::regex("[0-9a-f]{7}"))) << revision;
    const std::vector<std::string> messages = testutil::startBlockMessages(record(s), revision);
    std::string expectedConsole;
    for (size_t i = 0; i < entries.size(); ++i) {
      SCOPED_TRACE(i + 1);
      const std::string line = kPrefix + messages[i] + "\r\n";
      EXPECT_EQ(entries[i].buffer, line);
      EXPECT_EQ(entries[i].id, 0u);
      EXPECT_EQ(entries[i].rules.level, static_cast<uint32_t>(YLogConfig::INFO));
      EXPECT_THAT(entries[i].file, ::testing::EndsWith("app/common/dorvaneservice.cpp"));
      if (i > 0) {
        EXPECT_GT(entries[i].line, entries[i - 1].line);
      }
      expectedConsole += line;
    }
    EXPECT_EQ(console, expectedConsole);
    return result;
  }

  testutil::CaptureSink sink;
};

class DorvaneServiceControllerStartTest : public DorvaneServiceControllerTest,
                                          public ::testing::WithParamInterface<Settings> {};

TEST_P(DorvaneServiceControllerStartTest, LogsBothBlocksAndPassesSettingsUnchanged) {
  Settings s = GetParam();
  s.port = testutil::freePort();
  DorvaneServiceController controller(s.port, s.conns, s.threads, s.queue, s.timeout);
  ASSERT_EQ(createAndCheckLog(controller, s), 0);

  testutil::LineClient client(s.port);
  ASSERT_TRUE(client.send("INFO\n"));
  EXPECT_EQ(client.readLine(), testutil::infoReply(record(s)));
  EXPECT_EQ(controller.destroy(), 0);
}

INSTANTIATE_TEST_SUITE_P(Settings, DorvaneServiceControllerStartTest,
                         ::testing::Values(Settings{"Distinct", 0, 3, 2, 7, 250},
                                           Settings{"Largest", 0, INT_MAX, 1, INT_MAX, INT_MAX}),
                         [](const ::testing::TestParamInfo<Settings>& info) {
                           return info.param.name;
                         });

TEST_F(DorvaneServiceControllerTest, RefusedCreateLogsAllLinesAndReturnsMinusOne) {
  testutil::PortHolder taken;
  ASSERT_NE(taken.port(), 0);
  const int port = testutil::freePort();
  const Settings cases[] = {
      {"port taken", taken.port(), 1, 1, 10, 0}, {"port zero", 0, 1, 1, 10, 0},
      {"port too large", 70000, 1, 1, 10, 0},    {"no connections", port, 0, 1, 10, 0},
      {"negative threads", port, 1, -4, 10, 0},  {"negative timeout", port, 1, 1, 10, -1},
  };
  for (const Settings& s : cases) {
    SCOPED_TRACE(s.name);
    sink.clear();
    DorvaneServiceController controller(s.port, s.conns, s.threads, s.queue, s.timeout);
    EXPECT_EQ(createAndCheckLog(controller, s), -1);
    // Without a server the library's destroy fails, and so does the controller's.
    EXPECT_EQ(controller.destroy(), -1);
  }
}

// A second create() while serving and a second destroy() are refused and
// touch neither the running server nor the one already handed back (ASan
// sees a handle freed twice).
TEST_F(DorvaneServiceControllerTest, SecondCreateAndSecondDestroyAreRefused) {
  const Settings s{"serving", testutil::freePort(), 2, 1, 10, 0};
  DorvaneServiceController controller(s.port, s.conns, s.threads, s.queue, s.timeout);
  ASSERT_EQ(createAndCheckLog(controller, s), 0);

  sink.clear();
  EXPECT_EQ(controller.create(), -1);
  EXPECT_TRUE(sink.entries().empty());
  {
    testutil::LineClient client(s.port);
    ASSERT_TRUE(client.send("PING\n"));
    EXPECT_EQ(client.readLine(), "PONG");
  }

  EXPECT_EQ(controller.destroy(), 0);
  EXPECT_FALSE(testutil::LineClient(s.port).connected());
  EXPECT_EQ(controller.destroy(), -1);
}

TEST_F(DorvaneServiceControllerTest, DefaultConstructorHoldsTheDefaults) {
  DorvaneServiceController controller;
  // Port 51000 may be in use on this machine; the log shows the settings either way.
  if (createAndCheckLog(controller, {"defaults", 51000, 1, 1, 10, 0}) == 0) {
    EXPECT_EQ(controller.destroy(), 0);
  }
}

}  // namespace
