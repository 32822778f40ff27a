// The stand-in's acceptor when the process runs out of descriptors, over
// real TCP on 127.0.0.1: it goes on, and serves new clients once
// descriptors are free again. The test lowers this process's descriptor
// limits, the hard one too so that the server cannot raise its own, and
// cannot give them back: that is why it has a binary of its own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "dorvane_light_api_server.h"
#include "dorvanelight/light_client.h"

namespace lighttest {
namespace {

// The lowest descriptor number the process can open now.
int lowestFreeDescriptor() {
  const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) close(fd);
  return fd;
}

// Holds every descriptor the process may still open, but the few given back.
class DescriptorHog {
 public:
  DescriptorHog() {
    for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) held_.push_back(fd);
    exhausted_ = errno == EMFILE;
  }
  ~DescriptorHog() { release(); }
  DescriptorHog(const DescriptorHog&) = delete;
  DescriptorHog& operator=(const DescriptorHog&) = delete;

  bool exhausted() const { return exhausted_ && !held_.empty(); }
  void giveBack(size_t count) {
    for (; count > 0 && !held_.empty(); --count) {
      close(held_.back());
      held_.pop_back();
    }
  }
  void release() { giveBack(held_.size()); }

 private:
  std::vector<int> held_;
  bool exhausted_ = false;
};

// The process's time on the processors so far.
std::chrono::microseconds processorTime() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto of = [](const timeval& t) {
    return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec);
  };
  return of(usage.ru_utime) + of(usage.ru_stime);
}

// With a soft limit below every descriptor number, the acceptor can neither
// accept a waiting client nor reopen its spare descriptor: it tries again
// now and then instead of spinning, and serves the client once the limit is
// back.
TEST(LightAcceptorExhaustionTest, WaitsInsteadOfSpinningWhenNoDescriptorCanBeHad) {
  RunningServer server(settings(8, 1, 4, 0));
  ASSERT_TRUE(server.running());
  {
    // The server's threads are up before the limit drops.
    LineClient before(server.port());
    ASSERT_TRUE(served(before));
  }
  const int waiting = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(waiting, 0);
  rlimit normal{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &normal), 0);
  const rlimit none{3, normal.rlim_max};
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
  const sockaddr_in address = testutil::loopback(server.port());
  const int connected =
      connect(waiting, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  // The window the processor time is measured over.
  const std::chrono::microseconds before = processorTime();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const std::chrono::microseconds spent = processorTime() - before;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &normal), 0);
  ASSERT_EQ(connected, 0);
  EXPECT_LT(spent, std::chrono::milliseconds(50));

  LineClient after(server.port());
  EXPECT_TRUE(served(after));
  ASSERT_EQ(send(waiting, "PING\n", 5, MSG_NOSIGNAL), 5);
  pollfd entry{waiting, POLLIN, 0};
  char reply[16] = {};
  EXPECT_GT(poll(&entry, 1, 10000), 0);
  EXPECT_EQ(recv(waiting, reply, sizeof reply - 1, 0), 5);
  EXPECT_STREQ(reply, "PONG\n");
  close(waiting);
}

TEST(LightAcceptorExhaustionTest, ServesNewClientsOnceDescriptorsAreFreeAgain) {
  // Room for the server's own descriptors and a few clients, no more.
  const int lowestFree = lowestFreeDescriptor();
  ASSERT_GT(lowestFree, 0);
  const rlimit limit{static_cast<rlim_t>(lowestFree + 64), static_cast<rlim_t>(lowestFree + 64)};
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
  RunningServer server(settings(8, 2, 4, 0));
  ASSERT_TRUE(server.running());
  {
    LineClient before(server.port());
    ASSERT_TRUE(served(before));
  }

  DescriptorHog hog;
  ASSERT_TRUE(hog.exhausted());
  // One for the next client's own socket: the server has none to accept it.
  hog.giveBack(1);
  LineClient starved(server.port());
  ASSERT_TRUE(starved.connected());
  // Without a descriptor the server can only leave the client waiting or
  // turn it away busy; this looks for the second for a moment.
  const std::optional<std::string> whileStarved = starved.readLine(500);
  hog.release();

  LineClient after(server.port());
  EXPECT_TRUE(served(after));
  if (whileStarved) {
    EXPECT_EQ(*whileStarved, "BUSY");
    EXPECT_TRUE(starved.closedByServer());
  } else {
    EXPECT_TRUE(served(starved));
  }
}

}  // namespace
}  // namespace lighttest
