#include "socket_io.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "time_limits.h"

namespace dorvanelight {

namespace {

// The listening socket, the spare descriptor, and each loop's epoll set and
// wake-up, with room to spare.
constexpr int64_t kServerDescriptors = 16;
static_assert(kServerDescriptors >= 2 + 2 * Tuning::kMaxLoops);
// Standard streams, log files and libraries of the process hosting the server.
constexpr int64_t kHostDescriptors = 64;

}  // namespace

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
    // Saved before close, which may overwrite errno.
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
      // A full socket buffer is no failure: true with text not yet empty means try again once the
      // socket is writable.
      return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
  }
  return true;
}

Input discardInput(int fd) {
  char scratch[4096];
  for (int chunk = 0; chunk < 16; ++chunk) {
    const ssize_t n = recv(fd, scratch, sizeof scratch, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Input::EMPTY;
    if (n <= 0) return Input::ENDED;
  }
  return Input::MORE;
}

void refuseConnection(int fd, const std::string& reply) {
  // A fresh socket has room for a short line, so the send never has to wait.
  send(fd, reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  discardInput(fd);
  shutdown(fd, SHUT_WR);
  close(fd);
}

DescriptorLimit raiseDescriptorLimit(int conns) {
  // Widened first, since conns may be as high as INT32_MAX. With conns=1000 this gives 1000 + 16 +
  // 64 = 1080, so a soft limit of 1024 rises to 1080 if the hard limit allows.
  const int64_t needed = int64_t{conns} + kServerDescriptors + kHostDescriptors;
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return {needed, 0};
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < static_cast<rlim_t>(needed)) {
    rlimit raised = limit;
    raised.rlim_cur = std::min(static_cast<rlim_t>(needed), limit.rlim_max);
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  const bool unlimited = limit.rlim_cur == RLIM_INFINITY;
  // RLIM_INFINITY has no useful int64_t value, so no limit is reported as exactly what is needed.
  return {needed, unlimited ? needed : static_cast<int64_t>(limit.rlim_cur)};
}

int openSpareDescriptor() { return open("/dev/null", O_RDONLY | O_CLOEXEC); }

}  // namespace dorvanelight
