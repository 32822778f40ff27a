// Starts that create no server end with status 1 after the lines the daemon
// has logged so far, which also reach the log files before the exit, and one
// line on standard error saying why: an INI path that cannot be read as a
// file, or a library that refuses the settings or the port.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "daemon_fixture.h"

namespace daemontest {
namespace {

using ::testing::EndsWith;

class DaemonStartFailureTest : public DaemonTest {};

// The daemon's own line on standard error; a library may write its own
// line before it.
std::string failedStartLine(const std::string& why) {
  return "dorvaneserviced: start failed: " + why + "\n";
}

std::string noServerLine(const DorvaneLightServerConfig& s) {
  return failedStartLine(
      "no server created with port " + std::to_string(s.port) + ", connections " +
      std::to_string(s.conns) + ", threads " + std::to_string(s.threads) + ", threadQueuesize " +
      std::to_string(s.threadQueueSize) + ", queueTimeout " + std::to_string(s.queueTimeout));
}

struct UnreadableIni {
  std::string path;
  const char* why;
};

TEST_F(DaemonStartFailureTest, IniPathThatIsNoReadableFileFailsToOpen) {
  const std::string regular = dir.file("regular.ini");
  testutil::writeFile(regular, "[default]\nport = 1\n");
  const std::string fifo = dir.file("fifo.ini");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::vector<UnreadableIni> cases = {
      {dir.file("missing.ini"), "No such file or directory"},
      {dir.path(), "not a regular file"},
      {regular + "/below.ini", "Not a directory"},
      {fifo, "not a regular file"},
      {"/dev/null", "not a regular file"},
  };
  for (const UnreadableIni& c : cases) {
    SCOPED_TRACE(c.path);
    DaemonProcess process;
    ASSERT_TRUE(process.start({"--ini", c.path}, rules));
    EXPECT_EQ(process.waitForExit(kStartTimeout), 1);
    EXPECT_EQ(process.output(), infoLine("Start parser file : " + c.path) +
                                    criticalLine("Error to open file " + c.path));
    EXPECT_EQ(process.errors(),
              failedStartLine("cannot read the INI file " + c.path + ": " + c.why));
  }
}

TEST_F(DaemonStartFailureTest, RefusedSettingsLogTheWholeBlock) {
  const DorvaneLightServerConfig refused{freePort(), 1, 0, 10, 0};
  DaemonProcess process;
  ASSERT_TRUE(process.start({"-p", std::to_string(refused.port), "-t", "0"}, rules));
  EXPECT_EQ(process.waitForExit(kStartTimeout), 1);
  EXPECT_EQ(process.output(), startBlock(refused, buildRevisionIn(process.output())));
  EXPECT_THAT(process.errors(), EndsWith(noServerLine(refused)));
}

TEST_F(DaemonStartFailureTest, PortInUseLogsTheWholeBlock) {
  const PortHolder taken;
  const std::string ini = dir.file("dorvane.ini");
  testutil::writeFile(ini, "[default]\nport = " + std::to_string(taken.port()) + "\n");
  const std::vector<std::vector<std::string>> commandLines = {
      {"-p", std::to_string(taken.port())},
      {"-i", ini},
  };
  for (const std::vector<std::string>& args : commandLines) {
    SCOPED_TRACE(args[0]);
    DaemonProcess process;
    ASSERT_TRUE(process.start(args, rules));
    EXPECT_EQ(process.waitForExit(kStartTimeout), 1);
    const std::string opening = args[0] == "-i" ? infoLine("Start parser file : " + ini) : "";
    EXPECT_EQ(process.output(),
              opening + startBlock({taken.port(), 1, 1, 10, 0}, buildRevisionIn(process.output())));
    EXPECT_THAT(process.errors(), EndsWith(noServerLine({taken.port(), 1, 1, 10, 0})));
  }
}

// Without the flush thread's next period: the exit itself must not lose the
// lines that say why the start failed.
TEST_F(DaemonStartFailureTest, FailedStartLeavesItsLinesInTheLogFile) {
  const PortHolder taken;
  const std::string log = dir.file("dorvaneserviced.log");
  testutil::writeFile(rules, "DORVANESRV ; INFO     ; SIMPLE ; [STDOUT]," + log +
                                 " ; 0,0\n"
                                 "DORVANESRV ; CRITICAL ; SIMPLE ; [STDOUT]," +
                                 log + " ; 0,0\n");
  const std::string missing = dir.file("missing.ini");
  struct Case {
    std::vector<std::string> args;
    std::function<std::string(const std::string& output)> expectedOutput;
  };
  const Case cases[] = {
      {{"-i", missing},
       [&](const std::string&) {
         return infoLine("Start parser file : " + missing) +
                criticalLine("Error to open file " + missing);
       }},
      {{"-p", std::to_string(taken.port())},
       [&](const std::string& output) {
         return startBlock(DorvaneLightServerConfig{taken.port(), 1, 1, 10, 0},
                           buildRevisionIn(output));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    std::remove(log.c_str());
    DaemonProcess process;
    ASSERT_TRUE(process.start(c.args, rules));
    EXPECT_EQ(process.waitForExit(kStartTimeout), 1);
    EXPECT_EQ(process.output(), c.expectedOutput(process.output()));
    EXPECT_EQ(testutil::readFile(log), process.output());
  }
}

}  // namespace
}  // namespace daemontest
