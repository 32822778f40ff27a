// Many writers at once against a running flush: every line arrives whole.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "testutil/temp_dir.h"
#include "ylog/capture_sink.h"
#include "ylog/log_test_util.h"
#include "ylog/ylog.h"

namespace {

// Must stay at ten or below: the line pattern reads the writer's number as one decimal digit, in
// the id and in the text.
constexpr int kWriters = 4;
constexpr int kMessagesPerWriter = 400;

// Checks that every line is a whole writer line and that each writer's
// numbers increase; returns how many lines there were.
size_t expectWholeOrderedLines(const std::string& text, const std::string& what) {
  SCOPED_TRACE(what);
  EXPECT_TRUE(text.empty() || text.size() < 2 || text.compare(text.size() - 2, 2, "\r\n") == 0);
  // A whole line is 112 characters: 30 of prefix, 22 of text and 60 of padding. The id and the
  // number in the text come from the same call, so unequal groups mean that two calls were mixed.
  const std::regex shape(R"(\[STRESS   : 0x000(\d) : INFO\] -> writer (\d) message (\d{4}) x{60})");
  std::map<int, int> last;
  const std::vector<std::string> lines = testutil::splitLines(text);
  for (const std::string& line : lines) {
    std::smatch m;
    if (!std::regex_match(line, m, shape) || m[1] != m[2]) {
      ADD_FAILURE() << "torn line: " << line;
      return lines.size();
    }
    const int writer = std::stoi(m[2]);
    const int number = std::stoi(m[3]);
    auto seen = last.find(writer);
    // Gaps are allowed, since the queue drops lines when full; a repeated or earlier number fails.
    EXPECT_TRUE(seen == last.end() || seen->second < number) << line;
    last[writer] = number;
  }
  return lines.size();
}

TEST(YLogStressTest, ConcurrentWritersNeverTearConsoleOrFileLines) {
  testutil::TempDir dir;
  const std::string whole = dir.file("whole.log"), rotated = dir.file("rotated.log");
  testutil::CaptureSink sink;
  std::string console;
  {
    YLog log(2);
    // Sizes pair with files by position, and 0 means no limit. With its line end a line takes 114
    // bytes, so rotated.log holds at most 35 of them (3990 bytes).
    log.addTopic("STRESS", YLogConfig::INFO, YLogConfig::SIMPLE, {"[STDOUT]", whole, rotated},
                 {0, 0, 4000});
    log.addSink(&sink);
    const std::string padding(60, 'x');
    testing::internal::CaptureStdout();
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
      writers.emplace_back([&log, &padding, w] {
        for (int i = 0; i < kMessagesPerWriter; ++i) {
          log.write("STRESS", static_cast<uint16_t>(w), YLogConfig::INFO, __FILE__, __LINE__,
                    "writer %d message %04d %s", w, i, padding.c_str());
        }
      });
    }
    // The writers must be done before the sink is removed and the capture ends, or later lines
    // would be missing from the counts.
    for (std::thread& t : writers) t.join();
    log.removeSink(&sink);
    console = testing::internal::GetCapturedStdout();
  }  // the destructor flushes what is still queued

  const size_t total = kWriters * kMessagesPerWriter;
  EXPECT_EQ(expectWholeOrderedLines(console, "console"), total);
  EXPECT_EQ(sink.count(), total);
  const size_t stored = expectWholeOrderedLines(testutil::readFile(whole), "whole.log");
  EXPECT_GT(stored, 0u);
  EXPECT_LE(stored, total);
  const std::string current = testutil::readFile(rotated);
  EXPECT_LE(current.size(), 4000u);
  expectWholeOrderedLines(current, "rotated.log");
  expectWholeOrderedLines(testutil::readFile(rotated + ".bkp"), "rotated.log.bkp");
}

// Writers that each flush after every line, beside the flush thread: the
// flushes take turns, so every line reaches the file once and whole, and
// the sink gets the lines in the very order of the file.
TEST(YLogStressTest, FlushingWritersKeepFileAndSinkInOneOrder) {
  testutil::TempDir dir;
  const std::string file = dir.file("flushed.log");
  testutil::CaptureSink sink;
  {
    YLog log(1);
    log.addTopic("STRESS", YLogConfig::INFO, YLogConfig::SIMPLE, {file}, {0});
    log.addSink(&sink);
    const std::string padding(60, 'x');
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
      writers.emplace_back([&log, &padding, w] {
        for (int i = 0; i < kMessagesPerWriter; ++i) {
          log.write("STRESS", static_cast<uint16_t>(w), YLogConfig::INFO, __FILE__, __LINE__,
                    "writer %d message %04d %s", w, i, padding.c_str());
          log.dumpToFile();
        }
      });
    }
    for (std::thread& t : writers) t.join();
    log.removeSink(&sink);
  }
  const std::string stored = testutil::readFile(file);
  EXPECT_EQ(expectWholeOrderedLines(stored, "flushed.log"),
            static_cast<size_t>(kWriters * kMessagesPerWriter));
  std::string delivered;
  for (const std::string& line : sink.lines()) delivered += line;
  EXPECT_TRUE(delivered == stored) << "the sink's order differs from the file's";
}

}  // namespace
