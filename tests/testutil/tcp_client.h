// TCP helpers of the tests that talk to a server on 127.0.0.1: a free port,
// a port held so that nobody else can listen on it, and a line client. Each
// object belongs to the test thread that made it.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <string>

namespace testutil {

inline sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  return address;
}

// A port free at the moment (bound to port 0 on every address, as the
// servers under test bind, then released).
inline int unboundPort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = loopback(0);
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  socklen_t size = sizeof address;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
    port = ntohs(address.sin_port);
  }
  close(fd);
  return port;
}

// Claims a port for this process until it ends: an exclusive lock on a file
// named after the port, which every test process honours. Where the lock file
// cannot be made at all, the port is taken unclaimed.
inline bool claimPort(int port) {
  const std::string folder = "/tmp/dorvane-test-ports";
  // Shared by every user's tests, whatever the umask.
  if (mkdir(folder.c_str(), 0777) == 0) chmod(folder.c_str(), 01777);
  const std::string path = folder + "/" + std::to_string(port);
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return true;
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;  // fd stays open: the claim
  close(fd);
  return false;
}

// A free port that no other test process is handed while this one runs. Test
// processes run side by side and the kernel hands each the ports of the same
// range, so a port released between two daemons' starts would otherwise be
// free for a daemon of another test. The daemon's default port is never
// handed out: the tests of the defaults use it unclaimed.
inline int freePort() {
  const int daemonDefaultPort = 51000;
  for (;;) {
    const int port = unboundPort();
    if (port == 0 || (port != daemonDefaultPort && claimPort(port))) return port;
  }
}

// A socket listening on a port claimed as freePort claims it, to make a port
// taken.
class PortHolder {
 public:
  PortHolder() : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    const int port = freePort();
    sockaddr_in address = loopback(port);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        listen(fd_, 4) == 0)
      port_ = port;
  }
  ~PortHolder() { close(fd_); }
  PortHolder(const PortHolder&) = delete;
  PortHolder& operator=(const PortHolder&) = delete;
  int port() const { return port_; }

 private:
  int fd_;
  int port_ = 0;
};

class LineClient {
 public:
  // A receiveBuffer above 0 shrinks the socket's receive buffer to about
  // that many bytes, so that unread replies soon fill it.
  explicit LineClient(int port, int receiveBuffer = 0)
      : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    if (receiveBuffer > 0)
      setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in address = loopback(port);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~LineClient() { close(fd_); }
  LineClient(const LineClient&) = delete;
  LineClient& operator=(const LineClient&) = delete;

  bool connected() const { return connected_; }
  // For tests that work the socket itself (half-close, raw reads, how it ended).
  int fd() const { return fd_; }

  bool send(const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
      ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    return true;
  }

  // Sends chunk after chunk until the peer stops taking them for stallMs (or
  // 64 MiB went out); returns the bytes sent. A chunk the socket takes only
  // in part is continued where it stopped, so the peer gets whole chunks.
  size_t sendUntilStalled(const std::string& chunk, int stallMs) {
    size_t total = 0;
    while (total < (size_t{64} << 20)) {
      const size_t at = total % chunk.size();
      ssize_t n = ::send(fd_, chunk.data() + at, chunk.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        total += static_cast<size_t>(n);
        continue;
      }
      pollfd entry{fd_, POLLOUT, 0};
      if (n == 0 || errno != EAGAIN || poll(&entry, 1, stallMs) <= 0) break;
    }
    return total;
  }

  // The next line without its "\n"; nothing on close, error or time-out.
  std::optional<std::string> readLine(int timeoutMs = 10000) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true) {
      const size_t end = input_.find('\n');
      if (end != std::string::npos) {
        std::string line = input_.substr(0, end);
        input_.erase(0, end + 1);
        return line;
      }
      if (!receive(deadline)) return std::nullopt;
    }
  }

  // True when the server closes the connection within the time; data that
  // arrives meanwhile is dropped.
  bool closedByServer(int timeoutMs = 10000) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (receive(deadline)) input_.clear();
    return closed_;
  }

  // True when the server ends the connection (a close or a reset) within the
  // time, seen without reading what it sent before.
  bool hungUpByServer(int timeoutMs) {
    pollfd entry{fd_, POLLRDHUP, 0};
    return poll(&entry, 1, timeoutMs) > 0 && (entry.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
  }

  // True when no byte arrives within the time and the connection stays open.
  bool silentFor(int ms) {
    return input_.empty() && !receive(Clock::now() + std::chrono::milliseconds(ms)) && !closed_;
  }

 private:
  using Clock = std::chrono::steady_clock;

  // Appends what arrives before the deadline; false on time-out or close.
  bool receive(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd entry{fd_, POLLIN, 0};
    if (left.count() <= 0 || poll(&entry, 1, static_cast<int>(left.count())) <= 0) return false;
    char chunk[65536];
    ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) {
      closed_ = true;
      return false;
    }
    input_.append(chunk, static_cast<size_t>(n));
    return true;
  }

  int fd_;
  bool connected_ = false;
  bool closed_ = false;
  std::string input_;
};

}  // namespace testutil
