// The readiness message for the service manager: with NOTIFY_SOCKET set the
// daemon says once, after its server listens, that it is ready and on which
// port; its console output stays as it is. A failed start says nothing.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "daemon_fixture.h"

namespace daemontest {
namespace {

// A datagram socket in the place of systemd's notification socket. While it
// lives, NOTIFY_SOCKET names it in this process's environment, which the
// daemon inherits.
class NotifySocket {
 public:
  explicit NotifySocket(const std::string& path)
      : fd_(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    setenv("NOTIFY_SOCKET", path.c_str(), 1);
  }
  ~NotifySocket() {
    unsetenv("NOTIFY_SOCKET");
    close(fd_);
  }
  NotifySocket(const NotifySocket&) = delete;
  NotifySocket& operator=(const NotifySocket&) = delete;

  bool bound() const { return bound_; }

  // The next message; nullopt when none arrives within the time-out.
  std::optional<std::string> receive(milliseconds timeout) {
    pollfd entry{fd_, POLLIN, 0};
    if (poll(&entry, 1, static_cast<int>(timeout.count())) != 1) return std::nullopt;
    char buffer[4096];
    const ssize_t size = recv(fd_, buffer, sizeof buffer, 0);
    if (size < 0) return std::nullopt;
    return std::string(buffer, static_cast<size_t>(size));
  }

 private:
  int fd_;
  bool bound_ = false;
};

class DaemonReadinessTest : public DaemonTest {
 protected:
  NotifySocket notify{dir.file("notify")};
};

TEST_F(DaemonReadinessTest, SaysOnceThatItListensAndOnWhichPort) {
  ASSERT_TRUE(notify.bound());
  const int port = freePort();
  // Two connections: the check's own may still count when INFO comes.
  ASSERT_TRUE(daemon.start({"-p", std::to_string(port), "-c", "2"}, rules));
  EXPECT_EQ(notify.receive(kStartTimeout),
            "READY=1\nSTATUS=Listening on port " + std::to_string(port));
  {
    // Ready means listening: the first connection attempt gets through.
    testutil::LineClient client(port);
    EXPECT_TRUE(client.connected());
  }
  EXPECT_EQ(notify.receive(milliseconds(0)), std::nullopt);
  daemon.waitForOutput(hasWholeBlock, kStartTimeout);
  expectServing(std::string(), Settings{2, port, 1, 10, 0});
}

TEST_F(DaemonReadinessTest, FailedStartSaysNothing) {
  ASSERT_TRUE(notify.bound());
  PortHolder holder;
  ASSERT_TRUE(daemon.start({"-p", std::to_string(holder.port())}, rules));
  EXPECT_EQ(daemon.waitForExit(kStartTimeout), 1);
  EXPECT_EQ(notify.receive(milliseconds(0)), std::nullopt);
}

}  // namespace
}  // namespace daemontest
