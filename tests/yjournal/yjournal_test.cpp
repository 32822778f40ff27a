// The journal's priority prefix: given only when the descriptor is the
// stream JOURNAL_STREAM names (device and inode), as the service manager
// sets it; ylib's console diagnostics and the log's console lines carry it
// on that stream only.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "testutil/console_capture.h"
#include "testutil/temp_dir.h"
#include "yjournal/yjournal.h"
#include "ylog/capture_sink.h"
#include "ylog/ylog.h"
#include "yutils/yconsole.h"

namespace {

// "<device>:<inode>" of an open descriptor, as the service manager writes it.
std::string streamName(int fd) {
  struct stat info {};
  EXPECT_EQ(fstat(fd, &info), 0);
  return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
}

// Sets JOURNAL_STREAM for the life of the object; unsets it afterwards.
class JournalStream {
 public:
  explicit JournalStream(const std::string& value) { setenv("JOURNAL_STREAM", value.c_str(), 1); }
  ~JournalStream() { unsetenv("JOURNAL_STREAM"); }
  JournalStream(const JournalStream&) = delete;
  JournalStream& operator=(const JournalStream&) = delete;
};

class YJournalTest : public testing::Test {
 protected:
  void SetUp() override {
    journal = std::fopen(dir.file("journal").c_str(), "w");
    other = std::fopen(dir.file("other").c_str(), "w");
    ASSERT_NE(journal, nullptr);
    ASSERT_NE(other, nullptr);
  }
  void TearDown() override {
    std::fclose(journal);
    std::fclose(other);
  }

  testutil::TempDir dir;
  std::FILE* journal = nullptr;
  std::FILE* other = nullptr;
};

TEST_F(YJournalTest, NamedStreamGetsEachPriorityAsPrefix) {
  const JournalStream named(streamName(fileno(journal)));
  const struct {
    yjournal::Priority priority;
    const char* text;
  } kCases[] = {{yjournal::CRIT, "<2>"},   {yjournal::ERR, "<3>"},  {yjournal::WARNING, "<4>"},
                {yjournal::NOTICE, "<5>"}, {yjournal::INFO, "<6>"}, {yjournal::DEBUG, "<7>"}};
  for (const auto& c : kCases) {
    EXPECT_STREQ(yjournal::prefix(fileno(journal), c.priority), c.text);
    EXPECT_STREQ(yjournal::prefix(fileno(other), c.priority), "");
  }
}

TEST_F(YJournalTest, NoPrefixWithoutMatchingStreamName) {
  const std::string name = streamName(fileno(journal));
  const std::string device = name.substr(0, name.find(':'));
  const std::string inode = name.substr(name.find(':') + 1);
  // The same inode on another device is another file.
  const std::string otherDevice = std::to_string(std::stoull(device) + 1);
  for (const std::string& value : {std::string(), std::string("garbage"), device, device + ":",
                                   device + ":0", ":" + inode, otherDevice + ":" + inode}) {
    SCOPED_TRACE("JOURNAL_STREAM=" + value);
    const JournalStream named(value);
    EXPECT_STREQ(yjournal::prefix(fileno(journal), yjournal::ERR), "");
  }
  unsetenv("JOURNAL_STREAM");
  EXPECT_STREQ(yjournal::prefix(fileno(journal), yjournal::ERR), "");
  EXPECT_STREQ(yjournal::prefix(-1, yjournal::ERR), "");
}

// Standard output captured into a file stands in for the journal's stream.
TEST(YConsoleJournalTest, DiagnosticsCarryPriorityOnlyOnTheJournal) {
  const std::string onJournal = testutil::captureStdout([] {
    const JournalStream named(streamName(fileno(stdout)));
    YCONSOLE_ERR("failed %d", 1);
    YCONSOLE_WARN("odd");
  });
  const std::string elsewhere = testutil::captureStdout([] {
    const JournalStream named("1:1");
    YCONSOLE_ERR("failed %d", 1);
    YCONSOLE_WARN("odd");
  });
  EXPECT_EQ(testutil::maskDiagnosticLines(onJournal),
            "<3>[ERR]\tyjournal_test.cpp:operator()():<line> - failed 1\r\n"
            "<4>[WARN]\tyjournal_test.cpp:operator()():<line> - odd\r\n");
  EXPECT_EQ(testutil::maskDiagnosticLines(elsewhere),
            "[ERR]\tyjournal_test.cpp:operator()():<line> - failed 1\r\n"
            "[WARN]\tyjournal_test.cpp:operator()():<line> - odd\r\n");
}

// The log's console line gets the priority of its level; its sinks (and
// files) get the line as it is.
TEST(YLogJournalTest, ConsoleLineStartsWithPriorityOfItsLevel) {
  const struct {
    uint32_t level;
    std::string priority;
  } kCases[] = {{YLogConfig::CRITICAL, "<2>"}, {YLogConfig::WARN, "<4>"},
                {YLogConfig::NOTICE, "<5>"},   {YLogConfig::INFO, "<6>"},
                {YLogConfig::DEBUG, "<7>"},    {YLogConfig::TRACE, "<7>"},
                {YLogConfig::NONE, "<6>"},     {3, "<6>"}};
  YLog log(0);
  testutil::CaptureSink sink;
  log.addSink(&sink);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.level);
    sink.clear();
    log.addTopic("J", c.level, YLogConfig::SIMPLE, {"[STDOUT]"}, {0});
    const std::string out = testutil::captureStdout([&] {
      const JournalStream named(streamName(fileno(stdout)));
      log.write("J", 0, c.level, "f.cpp", 1, "x");
    });
    ASSERT_EQ(sink.lines().size(), 1u);
    EXPECT_EQ(sink.lines()[0].rfind("[J ", 0), 0u);
    EXPECT_EQ(out, c.priority + sink.lines()[0]);
  }
}

}  // namespace
