// The daemon's stop when threads, descriptors or the console run short: the
// stop needs nothing it has to make when the signal comes, so SIGTERM drains
// and exits 0 and a further signal ends it at once, with no thread to spare,
// with every descriptor taken by clients, and with a console nobody reads;
// a start that cannot have what the stop needs fails with status 1.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "daemon_fixture.h"
#include "notify_socket.h"
#include "testutil/scoped_variable.h"

// The address sanitizer's build (g++ and clang say it each in their way).
#if defined(__SANITIZE_ADDRESS__)
#define DAEMON_TEST_UNDER_ASAN 1
#elif defined(__has_feature)
#define DAEMON_TEST_UNDER_ASAN __has_feature(address_sanitizer)
#else
#define DAEMON_TEST_UNDER_ASAN 0
#endif

namespace daemontest {
namespace {

using ::testing::HasSubstr;
using testutil::LineClient;
using testutil::ScopedVariable;

const milliseconds kExitTimeout{15000};
// What a stop may take without a request in work, counted from the signal.
const milliseconds kQuickStop{1000};

// The number of threads process pid has now.
size_t threadCount(pid_t pid) {
  const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code error;
  size_t count = 0;
  for (auto it = std::filesystem::directory_iterator(tasks, error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error))
    ++count;
  return count;
}

// Under an emulator (qemu-user, for another architecture's build) the
// daemon's process also runs the emulator's own threads, so a task limit
// does not count the daemon's threads alone.
#ifdef DORVANE_TESTS_UNDER_EMULATOR
constexpr bool kUnderEmulator = true;
#else
constexpr bool kUnderEmulator = false;
#endif
const char kEmulatorThreads[] = "under an emulator, whose own threads count against the task limit";

class DaemonShortageTest : public DaemonTest {
 protected:
  void SetUp() override {
    DaemonTest::SetUp();
    testutil::writeFile(rules, "DORVANESRV ; INFO ; SIMPLE ; [STDOUT]," + log + " ; 0,0\n");
  }

  // The daemon runs as a user of its own, which must be able to write its
  // log in the test's directory.
  bool giveDirectoryToOwnUser() {
    if (geteuid() != 0) return false;
    return chown(dir.path().c_str(), ownUserId(), ownUserId()) == 0 &&
           chmod(rules.c_str(), 0644) == 0;
  }

  // Starts the daemon on port and waits until PING is answered.
  void startServing(const Launch& launch, const std::vector<std::string>& more = {}) {
    std::vector<std::string> args{"-p", std::to_string(port), "-t", "1"};
    args.insert(args.end(), more.begin(), more.end());
    ASSERT_TRUE(daemon.start(args, rules, launch));
    ASSERT_EQ(requestLine(port, "PING", kStartTimeout), "PONG") << daemon.errors();
  }

  // Holds a PING in work on client; a second client, beyond conns 1, is
  // turned away, so the first was admitted with its request sent before.
  void holdRequestInWork(LineClient& client) {
    ASSERT_TRUE(client.send("PING\n"));
    LineClient beyondConns(port);
    ASSERT_EQ(beyondConns.readLine(), "BUSY");
  }

  // The start block as the log file shows it.
  std::string expectedBlock(int conns) const {
    return startBlock({port, conns, 1, 10, 0}, buildRevisionIn(testutil::readFile(log)));
  }

  const std::string log = dir.file("dorvaneserviced.log");
  const int port = freePort();
  DaemonProcess daemon;
};

// Before, the stop's thread was made at the stop: under a task limit with
// no thread to spare, SIGTERM ended in an abort (status 134) with no drain.
TEST_F(DaemonShortageTest, TaskLimitAtItsThreadCountStillDrainsAndExitsZero) {
  if (kUnderEmulator) GTEST_SKIP() << kEmulatorThreads;
  if (!giveDirectoryToOwnUser())
    GTEST_SKIP() << "needs root to run the daemon as a user of its own";
  const ScopedVariable loops("DORVANE_LIGHT_LOOPS", 1);
  Launch launch;
  launch.ownUser = true;
  size_t threads = 0;
  {
    DaemonProcess measured;
    ASSERT_TRUE(measured.start({"-p", std::to_string(port), "-t", "1"}, rules, launch));
    ASSERT_EQ(requestLine(port, "PING", kStartTimeout), "PONG");
    threads = threadCount(measured.pid());
    ASSERT_TRUE(measured.signal(SIGTERM));
    ASSERT_EQ(measured.waitForExit(kExitTimeout), 0);
  }
  std::remove(log.c_str());
  const ScopedVariable work("DORVANE_LIGHT_WORK_MS", 500);
  launch.limits = {{RLIMIT_NPROC, threads}};
  startServing(launch, {"-c", "1"});
  LineClient working(port);
  holdRequestInWork(working);
  ASSERT_TRUE(daemon.signal(SIGTERM));
  EXPECT_EQ(working.readLine(), "PONG");
  EXPECT_EQ(daemon.waitForExit(kExitTimeout), 0) << threads << " threads";
  EXPECT_EQ(testutil::readFile(log), expectedBlock(1));
}

struct MissingForTheStop {
  const char* name;
  int resource;
  rlim_t limit;
  const char* why;
};

// With nothing to spare from the first line of main, the start fails at
// once, before any log line, with its own words.
TEST_F(DaemonShortageTest, StartWithoutWhatTheStopNeedsFailsWithItsReason) {
  if (kUnderEmulator) GTEST_SKIP() << kEmulatorThreads;
  if (!giveDirectoryToOwnUser())
    GTEST_SKIP() << "needs root to run the daemon as a user of its own";
  const MissingForTheStop cases[] = {
      {"no thread beside main", RLIMIT_NPROC, 1,
       "start failed: cannot start the signal thread: Resource temporarily unavailable"},
  };
  for (const MissingForTheStop& c : cases) {
    SCOPED_TRACE(c.name);
    Launch launch;
    launch.ownUser = true;
    launch.limits = {{c.resource, c.limit}};
    DaemonProcess process;
    ASSERT_TRUE(process.start({"-p", std::to_string(port)}, rules, launch));
    EXPECT_EQ(process.waitForExit(kExitTimeout), 1);
    EXPECT_EQ(process.output(), "");
    EXPECT_THAT(process.errors(), HasSubstr(std::string("dorvaneserviced: ") + c.why + "\n"));
  }
}

// Before, the main thread blocked in its first console line never read its
// signals: SIGTERM was ignored for as long as the console stayed full.
TEST_F(DaemonShortageTest, ConsoleNobodyReadsStillLetsSigtermEndItWithTheLogWritten) {
  Launch launch;
  launch.fullConsole = true;
  ASSERT_TRUE(daemon.start({"-p", std::to_string(port)}, rules, launch));
  // The first line is queued before its console write blocks, and the flush
  // thread writes it to the file.
  const std::string firstLine = infoLine(std::string(40, '-'));
  const auto deadline = DaemonProcess::Clock::now() + kStartTimeout;
  while (testutil::readFile(log).empty() && DaemonProcess::Clock::now() < deadline) usleep(10000);
  ASSERT_EQ(testutil::readFile(log), firstLine);
  ASSERT_TRUE(daemon.signal(SIGTERM));
  EXPECT_EQ(daemon.waitForExit(kExitTimeout), 128 + SIGTERM);
  EXPECT_EQ(testutil::readFile(log), firstLine);
  EXPECT_THAT(daemon.errors(),
              HasSubstr("dorvaneserviced: stop on SIGTERM: the start was not done "));
}

// Connects to port again and again, keeping every connection it gets, until
// told to stop; the daemon's descriptors run out on the way.
class Crowd {
 public:
  explicit Crowd(int port) : thread_([this, port] { run(port); }) {}
  ~Crowd() {
    stop_ = true;
    thread_.join();
  }
  Crowd(const Crowd&) = delete;
  Crowd& operator=(const Crowd&) = delete;

 private:
  static constexpr size_t kMostClients = 200;

  void run(int port) {
    std::vector<std::unique_ptr<LineClient>> clients;
    while (!stop_) {
      if (clients.size() < kMostClients) {
        auto client = std::make_unique<LineClient>(port);
        if (client->connected()) clients.push_back(std::move(client));
      } else {
        usleep(1000);
      }
    }
  }

  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Too few descriptors for the connections allowed, which the stand-in
// accepts and says so; clients come while the daemon starts and take every
// descriptor left. Before, the signal descriptor was made after the start
// and could be lost to them, and SIGTERM then killed the daemon outright.
TEST_F(DaemonShortageTest, ClientsTakingTheLastDescriptorsDuringTheStartLeaveTheStopAsItIs) {
#if DAEMON_TEST_UNDER_ASAN
  // Its memory checks (the vptr check among them) take a descriptor of
  // their own and report false faults when none is left.
  GTEST_SKIP() << "the sanitizers' runtime needs descriptors this test takes away";
#endif
  const ScopedVariable loops("DORVANE_LIGHT_LOOPS", 1);
  Launch launch;
  launch.limits = {{RLIMIT_NOFILE, 16}};
  NotifySocket notify(dir.file("notify"));
  ASSERT_TRUE(notify.bound());
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    const Crowd crowd(port);
    DaemonProcess process;
    ASSERT_TRUE(process.start({"-p", std::to_string(port), "-c", "64"}, rules, launch));
    // Ready: the start is done, with the crowd at the door since it listens.
    // (The last round's daemon said STOPPING=1 on the same socket.)
    std::optional<std::string> said;
    while ((said = notify.receive(kStartTimeout)) && said->rfind("READY=1", 0) != 0) {
    }
    ASSERT_TRUE(said.has_value()) << process.errors();
    ASSERT_TRUE(process.signal(SIGTERM));
    EXPECT_EQ(process.waitForExit(kExitTimeout), 0) << process.errors();
  }
}

// Every descriptor taken by clients when the stop comes. Before, the stop's
// own descriptor could not be made: the drain ran without watching for
// signals and a further SIGTERM waited for the whole drain limit.
TEST_F(DaemonShortageTest, EveryDescriptorTakenStillLetsAFurtherSignalEndTheDrainAtOnce) {
  const ScopedVariable work("DORVANE_LIGHT_WORK_MS", 600000);
  const ScopedVariable drain("DORVANE_LIGHT_DRAIN_MS", 600000);
  const ScopedVariable loops("DORVANE_LIGHT_LOOPS", 1);
  Launch launch;
  launch.limits = {{RLIMIT_NOFILE, 16}};
  ASSERT_TRUE(daemon.start({"-p", std::to_string(port), "-c", "64", "-t", "1"}, rules, launch));
  ASSERT_TRUE(daemon.waitForOutput(hasWholeBlock, kStartTimeout));
  // The start block is in the file before the clients take its descriptor.
  const auto deadline = DaemonProcess::Clock::now() + kStartTimeout;
  while (testutil::readFile(log) != daemon.output() && DaemonProcess::Clock::now() < deadline)
    usleep(10000);
  LineClient working(port);
  ASSERT_TRUE(working.connected());
  ASSERT_TRUE(working.send("PING\n"));
  // Beyond its descriptors, a client is told BUSY.
  std::vector<std::unique_ptr<LineClient>> crowd;
  for (;;) {
    ASSERT_LT(crowd.size(), 64u) << "no client was turned away";
    crowd.push_back(std::make_unique<LineClient>(port));
    if (crowd.back()->readLine(200) == std::optional<std::string>("BUSY")) break;
  }
  ASSERT_TRUE(daemon.signal(SIGTERM));
  ASSERT_TRUE(refusedWithin(port, kExitTimeout));
  const auto sent = DaemonProcess::Clock::now();
  ASSERT_TRUE(daemon.signal(SIGTERM));
  EXPECT_EQ(daemon.waitForExit(kExitTimeout), 128 + SIGTERM);
  EXPECT_LT(DaemonProcess::Clock::now() - sent, kQuickStop);
  EXPECT_EQ(testutil::readFile(log), expectedBlock(64));
}

}  // namespace
}  // namespace daemontest
