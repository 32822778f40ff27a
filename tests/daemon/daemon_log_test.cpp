// The daemon's log as YL_LOGCFG sets it up, and the log files a running
// daemon writes and rotates.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "daemon_fixture.h"

namespace daemontest {
namespace {

const char kTimestamp[] = R"(\d{4}:\d\d:\d\d \d\d:\d\d:\d\d\.\d{6})";

std::string escapedForRegex(const std::string& text) {
  return std::regex_replace(text, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
}

// A line of the log's own topic with the SIMPLE_TS tags of the built-in rules.
std::string loggerLinePattern(const char* idAndLevel, const std::string& text) {
  return std::string(R"(\[)") + kTimestamp + " : LOGGER   : " + idAndLevel + R"(\] -> )" + text +
         "\r\n";
}

class DaemonLogTest : public DaemonTest {
 protected:
  // Starts the daemon on a free port and waits until it serves.
  void startServing(const std::optional<std::string>& logConfig) {
    ASSERT_TRUE(daemon.start({"-p", std::to_string(port)}, logConfig));
    EXPECT_EQ(requestLine(port, "PING", kStartTimeout), "PONG");
  }

  int port = freePort();
};

struct LogConfigCase {
  const char* name;
  std::optional<std::string> logConfig;
  std::string outputPattern;  // the whole standard output
};

TEST_F(DaemonLogTest, LogConfigVariableChoosesTheRules) {
  const std::string missing = dir.file("missing.cfg"), fifo = dir.file("fifo.cfg");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);  // opening it to read would wait for a writer
  const std::string started = loggerLinePattern("0x0001 : INFO", "YLib log session started");
  const std::string disabled = R"(\[WARN\]\t[^:]+:init\(\):\d+ - YLog disabled\r\n)";
  auto notFound = [&](const std::string& path) {
    return loggerLinePattern("0x0001 : CRITICAL", R"(Log configuration file \[)" +
                                                      escapedForRegex(path) +
                                                      R"(\] not found - using default)") +
           started;
  };
  const std::vector<LogConfigCase> cases = {
      {"unset", std::nullopt, disabled},
      {"empty", "", disabled},
      {"default", "default", started},
      {"DEFAULT", "DEFAULT", started},
      {"missing file", missing, notFound(missing)},
      {"FIFO", fifo, notFound(fifo)},
      {"directory", dir.path(), notFound(dir.path())},
      {"device", "/dev/null", notFound("/dev/null")},
  };
  for (const LogConfigCase& c : cases) {
    SCOPED_TRACE(c.name);
    port = freePort();
    DaemonProcess process;
    ASSERT_TRUE(process.start({"-p", std::to_string(port)}, c.logConfig));
    EXPECT_EQ(requestLine(port, "PING", kStartTimeout), "PONG");
    const std::regex expected(c.outputPattern);
    EXPECT_TRUE(process.waitForOutput(
        [&](const std::string& out) { return std::regex_match(out, expected); }, kStartTimeout))
        << process.output();
  }
}

TEST_F(DaemonLogTest, RuleFileSelectsTheLines) {
  testutil::writeFile(rules,
                      "LOGGER     ; INFO ; SIMPLE ; [STDOUT] ; 0\n"
                      "DORVANESRV ; INFO ; SIMPLE ; [STDOUT] ; 0\n");
  startWithRules({"-p", std::to_string(port)});
  expectServing("[LOGGER   : 0x0002 : INFO] -> Loaded config file: " + rules +
                    " - status: OK\r\n[LOGGER   : 0x0001 : INFO] -> YLib log session started\r\n",
                {port, 1, 1, 10, 0});
}

struct LogFiles {
  std::string log;
  std::string backup;
};

// What a log file and its backup hold after these lines under this size
// limit: before a line would carry the file past the limit, the file moves to
// the backup; a limit of 0, or a line longer than the limit, never rotates.
LogFiles filesAfter(const std::string& lines, size_t limit) {
  LogFiles files;
  for (size_t start = 0; start < lines.size();) {
    const size_t end = lines.find("\r\n", start) + 2;
    const std::string line = lines.substr(start, end - start);
    if (line.size() <= limit && files.log.size() + line.size() > limit) {
      files.backup = files.log;
      files.log.clear();
    }
    files.log += line;
    start = end;
  }
  return files;
}

class DaemonLogFileTest : public DaemonLogTest, public ::testing::WithParamInterface<size_t> {};

TEST_P(DaemonLogFileTest, RunningDaemonWritesAndRotatesItsLogFile) {
  const size_t limit = GetParam();
  const std::string log = dir.file("dorvaneserviced.log");
  testutil::writeFile(rules, "DORVANESRV ; INFO ; SIMPLE ; [STDOUT]," + log + " ; 0," +
                                 std::to_string(limit) + "\n");
  startServing(rules);
  ASSERT_TRUE(daemon.waitForOutput(hasWholeBlock, kStartTimeout)) << daemon.output();
  const LogFiles expected = filesAfter(daemon.output(), limit);
  ASSERT_EQ(expected.backup.empty(), limit == 0);

  // The flush thread appends the queued lines within its period. The log
  // file alone passes through its final content on the way (a separator
  // line after a rotation), so wait for both files.
  const auto deadline = DaemonProcess::Clock::now() + kStartTimeout;
  while ((testutil::readFile(log) != expected.log ||
          testutil::readFile(log + ".bkp") != expected.backup) &&
         DaemonProcess::Clock::now() < deadline)
    usleep(50000);
  EXPECT_EQ(testutil::readFile(log), expected.log);
  EXPECT_EQ(testutil::readFile(log + ".bkp"), expected.backup);
  EXPECT_EQ(std::filesystem::exists(log + ".bkp"), limit != 0);
}

// No limit; a limit that rotates the start block several times.
INSTANTIATE_TEST_SUITE_P(Limits, DaemonLogFileTest, ::testing::Values(0, 300));

}  // namespace
}  // namespace daemontest
