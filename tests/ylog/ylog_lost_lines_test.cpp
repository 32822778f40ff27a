// Lines the files cannot take at once: a burst beyond the queue, a flush that
// finds no free descriptor. The files hold only the lines written; the lines
// they did not get are counted on standard error.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "testutil/scoped_variable.h"
#include "testutil/temp_dir.h"
#include "ylog/log_test_util.h"
#include "ylog/ylog.h"
#include "yutils/yutils_strings.h"

namespace {

using testutil::readFile;
using testutil::splitLines;

std::vector<std::string> lines(int first, int last) {
  std::vector<std::string> text;
  for (int n = first; n <= last; ++n) {
    text.push_back(yutils::toStringFormat("[T        : 0x0000 : INFO] -> n%03d", n));
  }
  return text;
}

// Sends standard error to a file while it lives, and restores it after.
class StderrToFile {
 public:
  explicit StderrToFile(const std::string& path) : path(path), saved(dup(STDERR_FILENO)) {
    std::fflush(stderr);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    dup2(fd, STDERR_FILENO);
    close(fd);
  }
  ~StderrToFile() {
    std::fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
  }
  StderrToFile(const StderrToFile&) = delete;
  StderrToFile& operator=(const StderrToFile&) = delete;

  std::string text() const { return readFile(path); }
  // The file as JOURNAL_STREAM names the journal's stream: "<device>:<inode>".
  std::string journalName() const {
    struct stat info {};
    fstat(STDERR_FILENO, &info);
    return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
  }

 private:
  const std::string path;
  const int saved;
};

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

// A burst of 300 lines: each file gets the first 200, the queue's bound, and
// the flush says once on standard error that 100 are missing. A flush with
// nothing missing says nothing.
TEST_F(YLogLostLinesTest, BurstBeyondTheQueueKeepsTheFirstTwoHundredAndCountsTheRest) {
  const std::string a = dir.file("a.log"), b = dir.file("b.log");
  log->addTopic("T", YLogConfig::INFO, YLogConfig::SIMPLE, {a, b}, {0, 0});
  const StderrToFile err(dir.file("stderr"));
  writeLines(1, 300);
  log->dumpToFile();
  EXPECT_EQ(err.text(), "ylog: the queue was full: 100 lines were not written to the log files\n");
  for (const std::string& path : {a, b}) EXPECT_EQ(splitLines(readFile(path)), lines(1, 200));

  writeLines(301, 301);
  log->dumpToFile();
  EXPECT_EQ(err.text(), "ylog: the queue was full: 100 lines were not written to the log files\n");
  EXPECT_EQ(splitLines(readFile(a)).back(), lines(301, 301)[0]);
}

// On the journal's stream the count carries the warning priority.
TEST_F(YLogLostLinesTest, CountOnTheJournalIsAWarning) {
  log->addTopic("T", YLogConfig::INFO, YLogConfig::SIMPLE, {dir.file("t.log")}, {0});
  const StderrToFile err(dir.file("stderr"));
  const testutil::ScopedVariable journal("JOURNAL_STREAM", err.journalName());
  writeLines(1, 201);
  log->dumpToFile();
  EXPECT_EQ(err.text(), "<4>ylog: the queue was full: 1 line was not written to the log files\n");
}

// With no descriptor free, the lines wait for the next flush, up to the
// queue's bound of 200; the 50 beyond it are counted on standard error. Once
// descriptors are free, the file gets the 200 in order, then the next lines.
TEST_F(YLogLostLinesTest, LinesWaitForAFreeDescriptorUpToTheQueueBound) {
  const std::string file = dir.file("short.log");
  log->addTopic("T", YLogConfig::INFO, YLogConfig::SIMPLE, {file}, {0});
  const StderrToFile err(dir.file("stderr"));
  {
    const AllDescriptorsTaken taken;
    ASSERT_EQ(taken.openFailure, EMFILE);
    writeLines(1, 100);
    log->dumpToFile();
    writeLines(101, 200);
    log->dumpToFile();
    writeLines(201, 250);
    log->dumpToFile();
  }
  EXPECT_EQ(readFile(file), "") << "written with no descriptor free?";
  EXPECT_EQ(err.text(),
            "ylog: no descriptor was free: 50 lines were not written to the log files\n");
  log->dumpToFile();
  writeLines(251, 251);
  log->dumpToFile();
  std::vector<std::string> expected = lines(1, 200);
  expected.push_back(lines(251, 251)[0]);
  EXPECT_EQ(splitLines(readFile(file)), expected);
  EXPECT_EQ(err.text(),
            "ylog: no descriptor was free: 50 lines were not written to the log files\n");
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
