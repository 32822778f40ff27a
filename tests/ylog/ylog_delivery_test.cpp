// How an accepted line travels while other threads get in its way: a
// console nobody reads, a sink that writes to its own log, rules that change
// under the writers, and a log destroyed long before its next flush or
// without a flush thread at all.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "testutil/temp_dir.h"
#include "ylog/capture_sink.h"
#include "ylog/log_test_util.h"
#include "ylog/ylog.h"

namespace {

using testutil::readFile;
using testutil::splitLines;

// Waits up to 20 s for cond; true once it holds.
template <typename Cond>
bool waitFor(Cond cond) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Standard output turned into the write end of a pipe of one page that
// nobody reads until drain(); restored when the object goes.
class UnreadConsole {
 public:
  UnreadConsole() {
    EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
    fcntl(fds[1], F_SETPIPE_SZ, 4096);
    std::fflush(stdout);
    saved = dup(STDOUT_FILENO);
    dup2(fds[1], STDOUT_FILENO);
  }
  ~UnreadConsole() {
    restore();
    close(fds[0]);
    close(fds[1]);
  }
  void restore() {
    if (saved < 0) return;
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    saved = -1;
  }
  UnreadConsole(const UnreadConsole&) = delete;
  UnreadConsole& operator=(const UnreadConsole&) = delete;

  size_t capacity() const { return static_cast<size_t>(fcntl(fds[1], F_GETPIPE_SZ)); }
  // Bytes written to the pipe and not read yet.
  size_t unread() const {
    int n = 0;
    ioctl(fds[0], FIONREAD, &n);
    return static_cast<size_t>(n);
  }
  // Reads until `bytes` bytes came, which lets blocked writers go on, or
  // until nothing came for 5 s.
  std::string drain(size_t bytes) {
    std::string text;
    char chunk[4096];
    while (text.size() < bytes) {
      pollfd readable{fds[0], POLLIN, 0};
      if (poll(&readable, 1, 5000) != 1) break;
      const ssize_t n = read(fds[0], chunk, sizeof chunk);
      if (n <= 0) break;
      text.append(chunk, static_cast<size_t>(n));
    }
    return text;
  }

 private:
  int fds[2] = {-1, -1};
  int saved = -1;
};

// Four writers print to a console that stops taking lines after a page. The
// writer stuck in the console write has queued its line already, and the
// others wait for their turn without holding the queue, so the flush thread
// still writes every queued line: one more than the pipe holds. Once the
// console is read again, console and file hold every line in one order.
TEST(YLogDeliveryTest, UnreadConsoleHoldsUpNeitherTheFlushNorTheFiles) {
  constexpr int kWriters = 4;
  constexpr int kLinesPerWriter = 40;  // 160 lines: within the queue limit
  testutil::TempDir dir;
  const std::string file = dir.file("console.log");
  std::string console;
  std::string stored;
  {
    YLog log(5);
    log.addTopic("C", YLogConfig::INFO, YLogConfig::SIMPLE, {"[STDOUT]", file}, {0, 0});
    UnreadConsole pipe;
    // Lines of one length, so that the pipe fills after about 64 of them.
    const size_t lineLength = std::clamp<size_t>(pipe.capacity() / 64, 64, 1000);
    const std::string padding(lineLength - 39, 'p');  // the rest of the line is 39 bytes
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
      writers.emplace_back([&log, &padding, w] {
        for (int i = 0; i < kLinesPerWriter; ++i) {
          log.write("C", 0, YLogConfig::INFO, "f.cpp", 1, "w%d %03d %s", w, i, padding.c_str());
        }
      });
    }
    const bool flushedPastConsole = waitFor([&] {
      const size_t inPipe = pipe.unread() / lineLength;
      return pipe.unread() + lineLength > pipe.capacity() &&
             splitLines(readFile(file)).size() == inPipe + 1;
    });
    const size_t fileLines = splitLines(readFile(file)).size();
    const size_t consoleLines = pipe.unread() / lineLength;
    console = pipe.drain(kWriters * kLinesPerWriter * lineLength);
    for (std::thread& t : writers) t.join();
    // Reported once standard output is back.
    std::fflush(stdout);
    pipe.restore();
    EXPECT_TRUE(flushedPastConsole) << "file: " << fileLines << " lines, console: " << consoleLines;
  }
  stored = readFile(file);
  EXPECT_EQ(splitLines(stored).size(), static_cast<size_t>(kWriters * kLinesPerWriter));
  EXPECT_EQ(console, stored);
}

// Writes a line of its own for every line it is given.
class EchoSink : public YLog::ILogSink {
 public:
  void onLogEntry(YLog* log, YLog::LogEntry& entry) override {
    ++calls;
    log->write("ECHO", 0, YLogConfig::INFO, "f.cpp", 1, "echo %zu", entry.buffer.size());
  }
  std::atomic<int> calls{0};
};

// The sink's own line reaches the console and the file, right after the
// line it echoes, but no sink: no deadlock, no endless echo.
TEST(YLogDeliveryTest, SinkWritingToItsOwnLogNeitherDeadlocksNorRecurses) {
  testutil::TempDir dir;
  const std::string file = dir.file("echo.log");
  auto log = testutil::makeQuietLog();
  EchoSink sink;
  log->addSink(&sink);
  log->addTopic("T", YLogConfig::INFO, YLogConfig::SIMPLE, {file}, {0});
  log->addTopic("ECHO", YLogConfig::INFO, YLogConfig::SIMPLE, {"[STDOUT]", file}, {0, 0});
  const std::string out = testutil::captureStdout([&] {
    log->write("T", 0, YLogConfig::INFO, "f.cpp", 1, "one");
    log->write("T", 0, YLogConfig::INFO, "f.cpp", 1, "two");
  });
  log->removeSink(&sink);
  log->dumpToFile();
  EXPECT_EQ(sink.calls, 2);
  const std::string echo = "[ECHO     : 0x0000 : INFO] -> echo 35\r\n";
  EXPECT_EQ(out, echo + echo);
  EXPECT_EQ(readFile(file), "[T        : 0x0000 : INFO] -> one\r\n" + echo +
                                "[T        : 0x0000 : INFO] -> two\r\n" + echo);
}

// Writers go on while another thread keeps replacing and removing their
// rule. Each queued line is written with the rule it was accepted by, whose
// table outlives the line even when the log has long moved on (the address
// sanitizer checks that); every stored line is whole and in its file.
TEST(YLogDeliveryTest, RulesChangeWhileOthersWrite) {
  testutil::TempDir dir;
  const std::string a = dir.file("a.log"), b = dir.file("b.log");
  std::atomic<bool> done{false};
  {
    YLog log(1);
    std::vector<std::thread> writers;
    for (int w = 0; w < 4; ++w) {
      writers.emplace_back([&log, &done, w] {
        for (int i = 0; !done; ++i) {
          log.write("W", 0, YLogConfig::INFO, "f.cpp", 1, "writer %d line %d", w, i);
        }
      });
    }
    for (int round = 0; round < 300; ++round) {
      log.addTopic("W", YLogConfig::INFO, YLogConfig::SIMPLE, {a}, {0});
      log.addTopic("W", YLogConfig::INFO, YLogConfig::SIMPLE, {b}, {0});
      log.removeTopic("W", YLogConfig::INFO);
      if (round % 3 == 0) log.configFromDefault();
    }
    done = true;
    for (std::thread& t : writers) t.join();
  }
  const std::regex shape(R"(\[W        : 0x0000 : INFO\] -> writer \d line \d+)");
  for (const std::string& path : {a, b}) {
    for (const std::string& line : splitLines(readFile(path))) {
      EXPECT_TRUE(std::regex_match(line, shape)) << path << ": " << line;
    }
  }
}

// A writer that keeps writing sees each new table as soon as it is
// published, however its look-ups fall among the steps of the publication:
// after each addTopic its next lines reach the sink.
TEST(YLogDeliveryTest, WriterSeesEachPublishedRuleAtOnce) {
  testutil::CaptureSink sink;
  YLog log(testutil::kQuietPeriodMs);
  log.addSink(&sink);
  std::atomic<bool> done{false};
  std::thread writer([&log, &done] {
    while (!done) log.write("W", 0, YLogConfig::INFO, "f.cpp", 1, "line");
  });
  for (int round = 0; round < 200; ++round) {
    log.addTopic("W", YLogConfig::INFO, YLogConfig::SIMPLE, {}, {});
    const size_t before = sink.count();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (sink.count() == before && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
    log.removeTopic("W", YLogConfig::INFO);
    if (sink.count() == before) {
      ADD_FAILURE() << "round " << round << ": the writer kept the table without the rule";
      break;
    }
  }
  done = true;
  writer.join();
  log.removeSink(&sink);
}

// A log whose flush thread cannot start still writes every queued line
// when it is destroyed. The thread fails for want of processes: in a child
// limited to none, which gives up root first, as root ignores the limit.
TEST(YLogDeliveryTest, DestroyWritesTheQueueWhenTheFlushThreadNeverStarted) {
  testutil::TempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
  const std::string file = dir.file("unflushed.log");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const rlimit none{0, 0};
    if ((geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) ||
        setrlimit(RLIMIT_NPROC, &none) != 0)
      _exit(2);
    {
      YLog log(60000);
      log.addTopic("T", YLogConfig::INFO, YLogConfig::SIMPLE, {file}, {0});
      for (int i = 0; i < 3; ++i) log.write("T", 0, YLogConfig::INFO, "f.cpp", 1, "n%d", i);
    }
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0) << "the child could not limit its processes";
  EXPECT_EQ(readFile(file),
            "[T        : 0x0000 : INFO] -> n0\r\n[T        : 0x0000 : INFO] -> n1\r\n"
            "[T        : 0x0000 : INFO] -> n2\r\n");
}

// With a flush period of a minute, destroying the log still returns at once
// and leaves every queued line in its file.
TEST(YLogDeliveryTest, DestroyReturnsAtOnceWithEveryQueuedLineWritten) {
  testutil::TempDir dir;
  const std::string file = dir.file("last.log");
  auto log = std::make_unique<YLog>(60000);
  log->addTopic("T", YLogConfig::INFO, YLogConfig::SIMPLE, {file}, {0});
  for (int i = 0; i < 150; ++i) log->write("T", 0, YLogConfig::INFO, "f.cpp", 1, "n%03d", i);
  const auto start = std::chrono::steady_clock::now();
  log.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  const std::vector<std::string> lines = splitLines(readFile(file));
  ASSERT_EQ(lines.size(), 150u);
  EXPECT_EQ(lines.back(), "[T        : 0x0000 : INFO] -> n149");
}

}  // namespace
