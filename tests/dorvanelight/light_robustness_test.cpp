// The stand-in server under hostile and heavy client traffic over real TCP:
// clients that vanish, reset, send garbage or nothing must not stop it from
// answering others, many short connections must leave no descriptor behind,
// and destroy must stay prompt whatever the clients are doing.
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "dorvane_light_api_server.h"
#include "dorvanelight/light_client.h"

namespace lighttest {
namespace {

// What one hostile visit does after connecting.
enum class Visit {
  kVanish,          // closes at once
  kReset,           // closes with a reset
  kGarbageLines,    // random bytes with line feeds, then leaves without reading
  kGarbageNoLine,   // random bytes without a line feed, then leaves mid-line
  kNuls,            // binary NULs, some lines of them
  kHalfRequest,     // "PIN" and leaves
  kSilent,          // sends nothing for a while, then leaves
  kFloodNoNewline,  // more than a request line may hold
};

const Visit kVisits[] = {Visit::kVanish,        Visit::kReset,         Visit::kGarbageLines,
                         Visit::kGarbageNoLine, Visit::kNuls,          Visit::kHalfRequest,
                         Visit::kSilent,        Visit::kFloodNoNewline};

std::string randomBytes(std::mt19937& rng, size_t size, bool withLineFeeds) {
  std::uniform_int_distribution<int> byte(0, 255);
  std::string bytes(size, '\0');
  for (char& c : bytes) {
    c = static_cast<char>(byte(rng));
    if (!withLineFeeds && c == '\n') c = 'x';
  }
  return bytes;
}

// A raw connection that may leave in any way; closed when it goes away.
class Visitor {
 public:
  explicit Visitor(int port) : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    const sockaddr_in address = testutil::loopback(port);
    connected_ = connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }
  ~Visitor() { close(fd_); }
  Visitor(const Visitor&) = delete;
  Visitor& operator=(const Visitor&) = delete;

  bool connected() const { return connected_; }
  // A failed send (the server may have closed) is part of the game.
  void send(const std::string& bytes) {
    ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  }
  // The close that follows sends a reset instead of a normal end.
  void resetOnClose() {
    const linger abort{1, 0};
    setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  }

 private:
  int fd_;
  bool connected_ = false;
};

void visit(int port, Visit kind, std::mt19937& rng) {
  Visitor visitor(port);
  if (!visitor.connected()) return;
  switch (kind) {
    case Visit::kVanish:
      break;
    case Visit::kReset:
      visitor.send("PING\n");
      visitor.resetOnClose();
      break;
    case Visit::kGarbageLines:
      visitor.send(randomBytes(rng, 2000, true) + "\n");
      break;
    case Visit::kGarbageNoLine:
      visitor.send(randomBytes(rng, 3000, false));
      break;
    case Visit::kNuls:
      visitor.send(std::string(500, '\0') + "\n" + std::string(100, '\0'));
      break;
    case Visit::kHalfRequest:
      visitor.send("PIN");
      break;
    case Visit::kSilent:
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      break;
    case Visit::kFloodNoNewline:
      visitor.send(randomBytes(rng, 10000, false));
      break;
  }
}

// Threads that visit the server in every hostile way until stopped.
class HostileCrowd {
 public:
  HostileCrowd(int port, int members) {
    for (int member = 0; member < members; ++member) {
      threads_.emplace_back([this, port, member] {
        std::mt19937 rng(static_cast<unsigned>(member + 1));
        for (size_t turn = static_cast<size_t>(member); !stop_; ++turn)
          visit(port, kVisits[turn % std::size(kVisits)], rng);
      });
    }
  }
  ~HostileCrowd() { stop(); }
  HostileCrowd(const HostileCrowd&) = delete;
  HostileCrowd& operator=(const HostileCrowd&) = delete;

  void stop() {
    stop_ = true;
    for (std::thread& thread : threads_)
      if (thread.joinable()) thread.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

// Open descriptors of this process (the server runs inside it).
int openDescriptors() {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  int count = 0;
  while (readdir(dir) != nullptr) ++count;
  closedir(dir);
  return count;
}

struct CrowdCase {
  const char* name;
  DorvaneLightServerConfig config;
  int members;
};

// The pinging client is answered every time while the crowd comes and goes,
// in a roomy server and in one whose connection limit turns most of the
// crowd away busy. Its request may find the queue full for a moment (a
// worker still busy with a connection that the crowd just reset), so it may
// wait for room; with no queue time-out at all, "BUSY" would be the right
// answer then.
TEST(LightServerRobustnessTest, AnswersOthersWhileHostileClientsComeAndGo) {
  const CrowdCase cases[] = {
      {"roomy", settings(64, 4, 16, 1000), 3},
      {"crowded", settings(3, 2, 1, 5000), 4},
  };
  for (const CrowdCase& c : cases) {
    SCOPED_TRACE(c.name);
    RunningServer server(c.config);
    ASSERT_TRUE(server.running());
    LineClient pinger(server.port());
    ASSERT_TRUE(served(pinger));

    HostileCrowd crowd(server.port(), c.members);
    int answered = 0;
    const auto end = Clock::now() + std::chrono::milliseconds(1000);
    while (Clock::now() < end && served(pinger)) {
      ++answered;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(served(pinger)) << "after " << answered << " answers";

    // Destroyed while the crowd still comes and goes.
    const auto start = Clock::now();
    EXPECT_EQ(server.destroy(), DORVANE_LIGHT_SUCCESS);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
    EXPECT_TRUE(pinger.closedByServer());
  }
}

TEST(LightServerRobustnessTest, ManyShortConnectionsLeaveNoDescriptorBehind) {
  RunningServer server(settings(8, 2, 4, 0));
  ASSERT_TRUE(server.running());
  const int before = openDescriptors();
  ASSERT_GT(before, 0);

  std::mt19937 rng(7);
  for (int i = 0; i < 500; ++i) {
    if (i % 2 == 0) {
      LineClient client(server.port());
      ASSERT_TRUE(served(client)) << "connection " << i;
    } else {
      visit(server.port(), kVisits[(i / 2) % std::size(kVisits)], rng);
    }
  }

  // A client served after the others was accepted after them: from now on
  // the server only closes connections. Each is closed right after its
  // client left.
  {
    LineClient probe(server.port());
    ASSERT_TRUE(served(probe));
  }
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (openDescriptors() > before && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(openDescriptors(), before);
  LineClient last(server.port());
  EXPECT_TRUE(served(last));
  EXPECT_EQ(server.destroy(), DORVANE_LIGHT_SUCCESS);
}

TEST(LightServerRobustnessTest, RefusesMoreWorkersThanItStarts) {
  const int port = testutil::freePort();
  for (int threads : {1025, 100000, INT_MAX}) {
    SCOPED_TRACE(threads);
    DorvaneLightServerConfig config{port, 1, threads, 1, 0};
    EXPECT_EQ(dorvaneLightServer_create(&config), nullptr);
  }
  RunningServer most(settings(1, 1024, 1, 0));
  ASSERT_TRUE(most.running());
  LineClient client(most.port());
  EXPECT_TRUE(served(client));
}

}  // namespace
}  // namespace lighttest
