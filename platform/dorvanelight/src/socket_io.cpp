#include "socket_io.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace dorvanelight {

namespace {

using Clock = std::chrono::steady_clock;

// The listening socket, the epoll set, its wake-up, two stop pipes and the
// spare descriptor, with room to spare.
constexpr int64_t kServerDescriptors = 16;
// Standard streams, log files and libraries of the process hosting the server.
constexpr int64_t kHostDescriptors = 64;

// Milliseconds left until deadline for poll(); -1 stays -1 (no limit).
int remainingMs(int timeoutMs, Clock::time_point deadline) {
  if (timeoutMs < 0) return -1;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

StopSignal::StopSignal() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
    readFd_ = fds[0];
    writeFd_ = fds[1];
  }
}

StopSignal::~StopSignal() {
  if (readFd_ >= 0) close(readFd_);
  if (writeFd_ >= 0) close(writeFd_);
}

void StopSignal::raise() {
  // The byte is never read, so the read end stays readable for good.
  char byte = 1;
  while (write(writeFd_, &byte, 1) < 0 && errno == EINTR) {
  }
}

bool StopSignal::wait(int timeoutMs) const {
  return waitFor(-1, 0, *this, timeoutMs) == WaitResult::STOPPED;
}

WaitResult waitFor(int fd, short events, const StopSignal& stop, int timeoutMs) {
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (true) {
    // poll() ignores entries with a negative descriptor.
    pollfd fds[2] = {{stop.fd(), POLLIN, 0}, {fd, events, 0}};
    int n = poll(fds, 2, remainingMs(timeoutMs, deadline));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return WaitResult::FAILED;
    if (fds[0].revents != 0) return WaitResult::STOPPED;
    if (fds[1].revents != 0) return WaitResult::READY;
    if (n == 0) return WaitResult::TIMED_OUT;
  }
}

int listenOn(int port, int& error) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = errno;
    return -1;
  }
  int on = 1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(fd, SOMAXCONN) != 0) {
    error = errno;
    close(fd);
    return -1;
  }
  return fd;
}

bool sendSome(int fd, std::string& text) {
  while (!text.empty()) {
    const ssize_t n = send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (n > 0) {
      text.erase(0, static_cast<size_t>(n));
    } else if (!(n < 0 && errno == EINTR)) {
      return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
  }
  return true;
}

bool discardInput(int fd) {
  char scratch[4096];
  for (int chunk = 0; chunk < 16; ++chunk) {
    ssize_t n = recv(fd, scratch, sizeof scratch, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
  return true;
}

DescriptorLimit raiseDescriptorLimit(int conns) {
  const int64_t needed = int64_t{conns} + kServerDescriptors + kHostDescriptors;
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return {needed, 0};
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < static_cast<rlim_t>(needed)) {
    rlimit raised = limit;
    raised.rlim_cur = std::min(static_cast<rlim_t>(needed), limit.rlim_max);
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  const bool unlimited = limit.rlim_cur == RLIM_INFINITY;
  return {needed, unlimited ? needed : static_cast<int64_t>(limit.rlim_cur)};
}

int openSpareDescriptor() { return open("/dev/null", O_RDONLY | O_CLOEXEC); }

void refuseConnection(int fd, const std::string& reply) {
  // A fresh socket has room for a short line, so the send never has to wait.
  send(fd, reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  discardInput(fd);
  shutdown(fd, SHUT_WR);
  close(fd);
}

}  // namespace dorvanelight
