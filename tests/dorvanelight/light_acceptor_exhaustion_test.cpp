// The stand-in's acceptor when the process runs out of descriptors, over
// real TCP on 127.0.0.1: it goes on, and serves new clients once
// descriptors are free again. The test lowers this process's descriptor
// limits, the hard one too so that the server cannot raise its own, and
// cannot give them back: that is why it has a binary of its own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "dorvane_light_api_server.h"
#include "dorvanelight/light_client.h"

namespace {

using lighttest::RunningServer;
using lighttest::served;
using lighttest::settings;
using testutil::LineClient;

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
