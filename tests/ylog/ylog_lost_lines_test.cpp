// Lines the files cannot take at once: a burst beyond the queue, a flush that
// finds no free descriptor. No line is lost without a trace: it reaches its
// file later, or a notice in its place counts it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "testutil/temp_dir.h"
#include "ylog/log_test_util.h"
#include "ylog/ylog.h"
#include "yutils/yutils_strings.h"

namespace {

using testutil::readFile;
using testutil::splitLines;

const char kNotice[] = "[LOGGER   : 0x0004 : WARN] -> YLib log dropped %d lines for this file";

std::string line(int n) { return yutils::toStringFormat("[T        : 0x0000 : INFO] -> n%03d", n); }

// Takes every free descriptor of the process for its lifetime, under a soft
// limit lowered for the while, so that a flush can open no file.
class AllDescriptorsTaken {
 public:
  AllDescriptorsTaken() {
    getrlimit(RLIMIT_NOFILE, &saved);
    rlimit lowered = saved;
    if (lowered.rlim_cur > kLowLimit) lowered.rlim_cur = kLowLimit;
    setrlimit(RLIMIT_NOFILE, &lowered);
    for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken.push_back(fd);
    openFailure = errno;
  }
  ~AllDescriptorsTaken() {
    for (int fd : taken) close(fd);
    setrlimit(RLIMIT_NOFILE, &saved);
  }
  AllDescriptorsTaken(const AllDescriptorsTaken&) = delete;
  AllDescriptorsTaken& operator=(const AllDescriptorsTaken&) = delete;

  int openFailure = 0;

 private:
  static constexpr rlim_t kLowLimit = 256;
  rlimit saved{};
  std::vector<int> taken;
};

class YLogLostLinesTest : public testing::Test {
 protected:
  YLogLostLinesTest() : log(testutil::makeQuietLog()) {}

  void writeLines(int first, int last) {
    for (int n = first; n <= last; ++n)
      log->write("T", 0, YLogConfig::INFO, "f.cpp", 1, "n%03d", n);
  }

  testutil::TempDir dir;
  std::unique_ptr<YLog> log;
};

// The flush period is ten minutes; a burst past half the queue does not wait
// for it.
TEST_F(YLogLostLinesTest, BurstPastHalfTheQueueWakesTheFlush) {
  const std::string file = dir.file("burst.log");
  log->addTopic("T", YLogConfig::INFO, YLogConfig::SIMPLE, {file}, {0});
  writeLines(1, 101);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (splitLines(readFile(file)).size() < 101 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(splitLines(readFile(file)).size(), 101u) << "not flushed before its period";
}

// A burst of 300 lines: each file gets them in order, each lost run of them
// replaced by a notice that counts it (the woken flush may make room for
// some or all).
TEST_F(YLogLostLinesTest, BurstBeyondTheQueueIsStoredOrCounted) {
  const std::string a = dir.file("a.log"), b = dir.file("b.log");
  log->addTopic("T", YLogConfig::INFO, YLogConfig::SIMPLE, {a, b}, {0, 0});
  writeLines(1, 300);
  log->dumpToFile();
  for (const std::string& path : {a, b}) {
    SCOPED_TRACE(path);
    int next = 1;
    for (const std::string& stored : splitLines(readFile(path))) {
      const int lost = static_cast<int>(testutil::lostLinesNoticed(stored));
      EXPECT_EQ(stored, lost > 0 ? yutils::toStringFormat(kNotice, lost) : line(next));
      next += lost > 0 ? lost : 1;
    }
    EXPECT_EQ(next, 301);
  }
}

// With no descriptor free, the lines wait for the next flush, up to the
// queue's bound of 200; the 50 beyond it are counted. Once descriptors are
// free, the file gets the 200 in order, the count, then the next lines.
TEST_F(YLogLostLinesTest, LinesWaitForAFreeDescriptorUpToTheQueueBound) {
  const std::string file = dir.file("short.log");
  log->addTopic("T", YLogConfig::INFO, YLogConfig::SIMPLE, {file}, {0});
  {
    const AllDescriptorsTaken taken;
    ASSERT_EQ(taken.openFailure, EMFILE);
    // Batches below half the queue, so that only these flushes run.
    writeLines(1, 100);
    log->dumpToFile();
    writeLines(101, 200);
    log->dumpToFile();
    writeLines(201, 250);
    log->dumpToFile();
  }
  EXPECT_EQ(readFile(file), "") << "written with no descriptor free?";
  log->dumpToFile();
  writeLines(251, 251);
  log->dumpToFile();
  std::vector<std::string> expected;
  for (int n = 1; n <= 200; ++n) expected.push_back(line(n));
  expected.push_back(yutils::toStringFormat(kNotice, 50));
  expected.push_back(line(251));
  EXPECT_EQ(splitLines(readFile(file)), expected);
}

// A negative size is a bad field like any other: the rule file is reported
// and the built-in rules are used.
TEST(YLogNegativeSizeTest, RuleFileWithNegativeSizeFallsBackToBuiltInRules) {
  const testutil::TempDir dir;
  for (const char* size : {"-5K", "-1"}) {
    SCOPED_TRACE(size);
    const std::string path = dir.file("log.cfg");
    testutil::writeFile(
        path, std::string("T ; INFO ; SIMPLE ; ") + dir.file("t.log") + " ; " + size + "\n");
    YLog log(testutil::kQuietPeriodMs);
    const std::string out = testutil::captureStdout([&] { log.configFromFile(path); });
    EXPECT_NE(out.find(" : LOGGER   : 0x0003 : INFO] -> Loaded config file: " + path +
                       " - status: SYNTAX_ERROR - using default\r\n"),
              std::string::npos)
        << out;
  }
}

}  // namespace
