// The log under load: eight writers for three seconds against a flush
// thread that runs every 20 ms and rotates three small files. Afterwards the
// console holds every line, whole and in each writer's order; a file without
// limit holds whole lines, each at most once; and every small file and its
// backup hold the latest of those lines, within the file's limit.
#include <gtest/gtest.h>
#include <regex.h>

#include <chrono>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "testutil/temp_dir.h"
#include "ylog/log_test_util.h"
#include "ylog/ylog.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWriters = 8;
constexpr auto kWriting = std::chrono::seconds(3);
constexpr uint32_t kFlushPeriodMs = 20;
// Lines are 110 to about 710 bytes long: many are longer than the first
// limit, none is longer than the others or cut by the log.
const size_t kLimits[] = {512, 2048, 4096};
constexpr size_t kMaxPadding = 600;
// Writers write in bursts, so that they meet at the lock, and pause between
// bursts, which keeps the console below a few megabytes.
constexpr int kBurst = 4;
constexpr auto kPause = std::chrono::milliseconds(8);

// A parsed message: the writer's number and its sequence number. Its text
// also gives the length of the padding that follows, so that a line cut short
// or run together with another does not parse.
struct Message {
  int writer;
  int sequence;
};

size_t paddingOf(int writer, int sequence) {
  return (static_cast<size_t>(sequence) * 37 + static_cast<size_t>(writer) * 101) % kMaxPadding;
}

void writeMessages(YLog& log, int writer, Clock::time_point end, int& written) {
  int sequence = 0;
  for (; Clock::now() < end; ++sequence) {
    const std::string padding(paddingOf(writer, sequence), 'x');
    log.write("LOAD", static_cast<uint16_t>(writer), YLogConfig::INFO, "load.cpp", 7,
              "w%d n%06d %04zu %s", writer, sequence, padding.size(), padding.c_str());
    if (sequence % kBurst == kBurst - 1) std::this_thread::sleep_for(kPause);
  }
  written = sequence;
}

// The FULL prefix of every line and the fixed-width head of its message:
// groups 1 and 2 the writer (as id and in the text), 3 the sequence, 4 the
// padding length. A POSIX regex, since std::regex costs far more per line
// under the thread sanitizer.
class LineHead {
 public:
  LineHead() { EXPECT_EQ(regcomp(&regex_, kPattern, REG_EXTENDED), 0); }
  ~LineHead() { regfree(&regex_); }
  LineHead(const LineHead&) = delete;
  LineHead& operator=(const LineHead&) = delete;

  // The groups of a matching head, or an empty vector.
  std::vector<std::string> match(const std::string& head) const {
    regmatch_t groups[5];
    if (regexec(&regex_, head.c_str(), 5, groups, 0) != 0) return {};
    std::vector<std::string> texts;
    for (const regmatch_t& g : groups) texts.push_back(head.substr(g.rm_so, g.rm_eo - g.rm_so));
    return texts;
  }

 private:
  static constexpr const char* kPattern =
      "^\\[[0-9]{4}:[0-9]{2}:[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{6} : [0-9]{8,} : "
      "LOAD     : 0x000([0-9]) : INFO : load\\.cpp : 7\\] -> w([0-9]) n([0-9]{6}) ([0-9]{4}) $";
  regex_t regex_;
};

// Parses one line (without its "\r\n"); false when it is not a whole line.
bool parseLine(const LineHead& lineHead, const std::string& line, Message& message) {
  const size_t arrow = line.find("] -> ");
  constexpr size_t kHeadLength = 16;  // "w1 n000042 0123 "
  if (arrow == std::string::npos || line.size() < arrow + 5 + kHeadLength) return false;
  const size_t headEnd = arrow + 5 + kHeadLength;
  const std::vector<std::string> m = lineHead.match(line.substr(0, headEnd));
  if (m.empty() || m[1] != m[2]) return false;
  message = {std::stoi(m[2]), std::stoi(m[3])};
  const size_t padding = std::stoul(m[4]);
  return padding == paddingOf(message.writer, message.sequence) &&
         line.compare(headEnd, std::string::npos, std::string(padding, 'x')) == 0;
}

// The messages of a text of whole lines, in order; a failure for any piece
// that is not a whole line.
std::vector<Message> parseText(const std::string& text) {
  EXPECT_TRUE(text.empty() || (text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0))
      << "text does not end with a line end";
  static const LineHead lineHead;
  std::vector<Message> messages;
  for (const std::string& line : testutil::splitLines(text)) {
    Message message{};
    if (!parseLine(lineHead, line, message)) {
      ADD_FAILURE() << "not a whole line: " << line.substr(0, 200);
      continue;
    }
    messages.push_back(message);
  }
  return messages;
}

// A file passes its limit only through the lines at its end that are each
// longer than the limit: those are appended without rotation, and the next
// shorter line rotates the file.
void expectWithinLimit(const std::string& content, size_t limit) {
  const std::vector<std::string> lines = testutil::splitLines(content);
  size_t size = content.size();
  for (auto line = lines.rbegin(); line != lines.rend() && line->size() + 2 > limit; ++line) {
    size -= line->size() + 2;
  }
  EXPECT_LE(size, limit) << "lines before the over-long tail";
}

// Each writer's messages increase; a message appears at most once.
void expectOncePerWriterInOrder(const std::vector<Message>& messages) {
  std::map<int, int> last;
  std::set<std::pair<int, int>> seen;
  for (const Message& m : messages) {
    EXPECT_TRUE(seen.insert({m.writer, m.sequence}).second)
        << "twice: w" << m.writer << " n" << m.sequence;
    const auto previous = last.find(m.writer);
    EXPECT_TRUE(previous == last.end() || previous->second < m.sequence)
        << "out of order: w" << m.writer << " n" << m.sequence;
    last[m.writer] = m.sequence;
  }
}

TEST(YLogLoadTest, WritersAndRotatingFlushKeepEveryLineWholeAndOnce) {
  testutil::TempDir dir;
  const std::string all = dir.file("all.log");
  std::vector<std::string> files = {"[STDOUT]", all};
  std::vector<size_t> sizes = {0, 0};
  for (const size_t limit : kLimits) {
    files.push_back(dir.file("limit" + std::to_string(limit) + ".log"));
    sizes.push_back(limit);
  }
  int written[kWriters] = {};
  testing::internal::CaptureStdout();
  {
    YLog log(kFlushPeriodMs);
    log.addTopic("LOAD", YLogConfig::INFO, YLogConfig::FULL, files, sizes);
    const Clock::time_point end = Clock::now() + kWriting;
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
      writers.emplace_back(writeMessages, std::ref(log), w, end, std::ref(written[w]));
    }
    for (std::thread& t : writers) t.join();
  }  // the destructor flushes what is still queued
  const std::string console = testing::internal::GetCapturedStdout();

  // The console gets every line, in each writer's order, with no gap.
  std::map<int, int> next;
  for (const Message& m : parseText(console)) {
    ASSERT_EQ(m.sequence, next[m.writer]) << "console, writer " << m.writer;
    ++next[m.writer];
  }
  for (int w = 0; w < kWriters; ++w) EXPECT_EQ(next[w], written[w]) << "writer " << w;

  // The files get what the queue kept (it drops lines when full).
  const std::string kept = testutil::readFile(all);
  const std::vector<Message> stored = parseText(kept);
  EXPECT_FALSE(stored.empty());
  expectOncePerWriterInOrder(stored);

  // A small file and its backup hold the latest of those lines: the ones
  // since the rotation before the last.
  for (size_t i = 0; i < std::size(kLimits); ++i) {
    const std::string& path = files[i + 2];
    SCOPED_TRACE(path);
    const std::string backup = testutil::readFile(path + ".bkp");
    const std::string current = testutil::readFile(path);
    EXPECT_FALSE(backup.empty()) << "never rotated";
    expectWithinLimit(backup, kLimits[i]);
    expectWithinLimit(current, kLimits[i]);
    parseText(backup);
    parseText(current);
    const std::string latest = backup + current;
    EXPECT_TRUE(kept.size() >= latest.size() &&
                kept.compare(kept.size() - latest.size(), latest.size(), latest) == 0)
        << "not the last lines of " << all;
  }
}

}  // namespace
