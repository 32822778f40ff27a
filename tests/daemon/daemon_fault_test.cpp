// The daemon under faults: overlong INI lines and command-line values end in
// a defined start or a defined failure, and a daemon killed with SIGKILL at
// any moment, while it serves and while it writes and rotates its log file,
// leaves only whole, well-formed lines in the log file and its backup.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "daemon_fixture.h"

namespace daemontest {
namespace {

// The kernel passes no single argument longer than this (128 KiB with its NUL).
const size_t kLongestArgument = 128 * 1024 - 1;
const size_t kMegabyte = 1000 * 1000;
// The log keeps at most this much of a line before its "\r\n".
const size_t kLongestLogLine = 1023;

// A log line as the log cuts an overlong one.
std::string cutLine(const std::string& line) {
  const std::string text = line.substr(0, line.size() - 2);
  return text.substr(0, kLongestLogLine) + "\r\n";
}

// A number text of the longest argument: zeros in front of digits.
std::string padded(const std::string& digits) {
  return std::string(kLongestArgument - digits.size(), '0') + digits;
}

struct StartCase {
  std::string name;
  std::vector<std::string> args;
  std::string iniContent;  // written to the file the args name, when not empty
  DorvaneLightServerConfig expected;
  bool serves;  // otherwise the library refuses the settings: status 1
};

class DaemonFaultTest : public DaemonTest {
 protected:
  // The daemon logs the start block (after the INI line for an INI start) and
  // then serves with these settings, or ends with status 1.
  void expectStart(const StartCase& c) {
    SCOPED_TRACE(c.name);
    std::string linesBefore;
    if (!c.iniContent.empty()) {
      testutil::writeFile(ini, c.iniContent);
      linesBefore = infoLine("Start parser file : " + ini);
    }
    DaemonProcess process;
    ASSERT_TRUE(process.start(c.args, rules));
    process.waitForOutput(hasWholeBlock, kStartTimeout);
    if (c.serves) {
      EXPECT_EQ(requestLine(c.expected.port, "INFO", kStartTimeout), infoReply(c.expected));
    } else {
      EXPECT_EQ(process.waitForExit(kStartTimeout), 1);
    }
    EXPECT_EQ(process.output(),
              linesBefore + startBlock(c.expected, buildRevisionIn(process.output())));
  }

  const std::string ini = dir.file("dorvane.ini");
  const int port = freePort();
};

// The INI reader takes a line in pieces of at most 199 bytes. The first piece
// of a long line is read as a line of its own; the next one is malformed
// unless it is blank, and reading stops there.
TEST_F(DaemonFaultTest, MegabyteIniLineIsReadAsItsFirstPiece) {
  const std::string portLine = "port = " + std::to_string(port);
  const std::vector<StartCase> cases = {
      // The first 192 digits overflow to the largest long, whose low 32 bits
      // are -1: a port the library refuses. The line after it is not read.
      {"long number",
       {"-i", ini},
       "[default]\nthreads = 2\nport = " + std::string(kMegabyte, '1') + "\nconnections = 4\n",
       {-1, 1, 2, 10, 0},
       false},
      {"long comment",
       {"-i", ini},
       "[default]\n" + portLine + "\n;" + std::string(kMegabyte, 'x') + "\nthreads = 3\n",
       {port, 1, 1, 10, 0},
       true},
      // Blank pieces are blank lines, so the line after them still counts.
      {"long blank tail",
       {"-i", ini},
       "[default]\n" + portLine + std::string(kMegabyte, ' ') + "\nthreads = 3\n",
       {port, 1, 3, 10, 0},
       true},
  };
  for (const StartCase& c : cases) expectStart(c);
}

TEST_F(DaemonFaultTest, LongestArgumentValuesAreReadWhole) {
  const std::string portText = std::to_string(port);
  std::vector<std::string> megabyteOfArgs;
  while (megabyteOfArgs.size() * kLongestArgument < kMegabyte)
    megabyteOfArgs.insert(megabyteOfArgs.end(), {"-c", padded("3")});
  megabyteOfArgs.insert(megabyteOfArgs.end(), {"-p", portText});
  const std::vector<StartCase> cases = {
      {"zeros before the port", {"-p", padded(portText)}, "", {port, 1, 1, 10, 0}, true},
      {"a megabyte of arguments", megabyteOfArgs, "", {port, 3, 1, 10, 0}, true},
      {"port beyond int",
       {"-p", std::string(kLongestArgument, '1')},
       "",
       {INT_MAX, 1, 1, 10, 0},
       false},
      // Refused by the library instead of starting threads until none are left.
      {"threads beyond int",
       {"-p", portText, "-t", std::string(kLongestArgument, '9')},
       "",
       {port, 1, INT_MAX, 10, 0},
       false},
  };
  for (const StartCase& c : cases) expectStart(c);
}

TEST_F(DaemonFaultTest, LongestIniPathIsCutInTheLogAndFailsToOpen) {
  const std::string path = "/" + std::string(kLongestArgument - 1, 'a');
  DaemonProcess process;
  ASSERT_TRUE(process.start({"--ini", path}, rules));
  EXPECT_EQ(process.waitForExit(kStartTimeout), 1);
  EXPECT_EQ(process.output(), cutLine(infoLine("Start parser file : " + path)) +
                                  cutLine(criticalLine("Error to open file " + path)));
}

// Counts the changes to the files of one directory.
class FileChanges {
 public:
  explicit FileChanges(const std::string& directory)
      : fd_(inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
    watching_ = inotify_add_watch(fd_, directory.c_str(), IN_CREATE | IN_MODIFY) >= 0;
  }
  ~FileChanges() { close(fd_); }
  FileChanges(const FileChanges&) = delete;
  FileChanges& operator=(const FileChanges&) = delete;

  bool watching() const { return watching_; }

  // Waits until count changes were seen since the start or the time passes.
  void waitFor(int count, milliseconds timeout) {
    const auto deadline = DaemonProcess::Clock::now() + timeout;
    while (seen_ < count) {
      const auto left =
          std::chrono::duration_cast<milliseconds>(deadline - DaemonProcess::Clock::now());
      pollfd entry{fd_, POLLIN, 0};
      if (left.count() <= 0 || poll(&entry, 1, static_cast<int>(left.count())) <= 0) return;
      readEvents();
    }
  }

 private:
  void readEvents() {
    alignas(inotify_event) char buffer[4096];
    const ssize_t got = read(fd_, buffer, sizeof buffer);
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      ++seen_;
    }
  }

  int fd_;
  bool watching_ = false;
  int seen_ = 0;
};

const size_t kLogLimit = 400;
const size_t kLanes = 4;
const size_t kRunsPerLane = 4;
// Changes seen to the log files before the kill, one value per run: 0 kills
// as soon as the daemon serves; a flush of the start block writes and rotates
// for about a millisecond and its first changes are seen at once, so the small
// values kill inside the flush; 999 waits for the time-out, after the flush.
const int kKillAfterChanges[kLanes * kRunsPerLane] = {0, 1,  2,  3, 4,   5,   6,   7,
                                                      8, 10, 12, 0, 999, 999, 999, 999};
// The flush runs every 500 ms.
const milliseconds kFlushWait{1000};

const char kLinePrefix[] =
    R"(\[\d{4}:\d\d:\d\d \d\d:\d\d:\d\d\.\d{6} : DORVANESRV : 0x0000 : INFO\] -> )";

// One daemon after the other with one log file and one port, each killed
// after its number of file changes.
struct Lane {
  std::string directory;
  std::string log;
  std::string rules;
  int port;
  std::string output;  // of the first run; it printed its start block before serving
  std::vector<std::string> failures;
};

void runLane(Lane& lane, size_t laneIndex) {
  for (size_t run = 0; run < kRunsPerLane; ++run) {
    const int killAfter = kKillAfterChanges[laneIndex + run * kLanes];
    const std::string where = "run " + std::to_string(run) + " ";
    FileChanges changes(lane.directory);
    DaemonProcess process;
    if (!changes.watching() || !process.start({"-p", std::to_string(lane.port)}, lane.rules)) {
      lane.failures.push_back(where + "did not start");
      return;
    }
    if (requestLine(lane.port, "PING", kStartTimeout) != std::string("PONG"))
      lane.failures.push_back(where + "did not serve");
    changes.waitFor(killAfter, kFlushWait);
    process.kill();
    // Read on the test thread afterwards: std::regex is not used on the lanes.
    if (run == 0) lane.output = process.output();
  }
}

// The messages of the start block of these settings.
std::set<std::string> startMessages(const DorvaneLightServerConfig& s,
                                    const std::string& buildRevision) {
  const std::string block = startBlock(s, buildRevision);
  const std::string tags = "[DORVANESRV : 0x0000 : INFO] -> ";
  std::set<std::string> messages;
  for (size_t at = 0; at < block.size();) {
    const size_t end = block.find("\r\n", at);
    messages.insert(block.substr(at + tags.size(), end - at - tags.size()));
    at = end + 2;
  }
  return messages;
}

// Each line has the prefix of the rule and one of the messages and ends in
// "\r\n"; the file stays within its limit.
void expectWholeLines(const std::string& path, const std::set<std::string>& messages) {
  SCOPED_TRACE(path);
  const std::string content = testutil::readFile(path);
  EXPECT_LE(content.size(), kLogLimit);
  const std::regex line(std::string(kLinePrefix) + "([^\r\n]*)\r\n");
  size_t at = 0;
  std::smatch match;
  while (at < content.size() &&
         std::regex_search(content.cbegin() + static_cast<std::ptrdiff_t>(at), content.cend(),
                           match, line, std::regex_constants::match_continuous)) {
    EXPECT_EQ(messages.count(match[1].str()), 1u) << match[0].str();
    at += static_cast<size_t>(match.length(0));
  }
  EXPECT_EQ(content.substr(at), "") << "after byte " << at;
}

TEST_F(DaemonFaultTest, KilledDaemonLeavesWholeLinesInItsLogAndBackup) {
  std::vector<Lane> lanes(kLanes);
  for (size_t i = 0; i < kLanes; ++i) {
    Lane& lane = lanes[i];
    lane.directory = dir.file("lane" + std::to_string(i));
    ASSERT_EQ(mkdir(lane.directory.c_str(), 0700), 0);
    lane.log = lane.directory + "/dorvaneserviced.log";
    lane.rules = dir.file("lane" + std::to_string(i) + ".cfg");
    lane.port = freePort();
    testutil::writeFile(lane.rules, "DORVANESRV ; INFO ; SIMPLE_TS ; [STDOUT]," + lane.log +
                                        " ; 0," + std::to_string(kLogLimit) + "\n");
  }
  std::vector<std::thread> threads;
  for (size_t i = 0; i < kLanes; ++i) threads.emplace_back(runLane, std::ref(lanes[i]), i);
  for (std::thread& thread : threads) thread.join();

  for (const Lane& lane : lanes) {
    SCOPED_TRACE(lane.log);
    for (const std::string& failure : lane.failures) ADD_FAILURE() << failure;
    const std::string buildRevision = buildRevisionIn(lane.output);
    ASSERT_FALSE(buildRevision.empty());
    const std::set<std::string> messages = startMessages({lane.port, 1, 1, 10, 0}, buildRevision);
    // Each lane has a run that waits until the flush is done, which rotates.
    EXPECT_FALSE(testutil::readFile(lane.log + ".bkp").empty());
    expectWholeLines(lane.log, messages);
    expectWholeLines(lane.log + ".bkp", messages);
  }
}

}  // namespace
}  // namespace daemontest
