#include "line_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace daemontest {

namespace {

using Clock = std::chrono::steady_clock;

sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// A TCP socket bound to a free port on every address; -1 on failure.
int bindFreePort(int& port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  socklen_t length = sizeof address;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  port = ntohs(address.sin_port);
  return fd;
}

int millisecondsUntil(Clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

std::optional<std::string> readLine(int fd, Clock::time_point deadline) {
  std::string received;
  char chunk[512];
  pollfd pfd{fd, POLLIN, 0};
  while (poll(&pfd, 1, millisecondsUntil(deadline)) > 0) {
    const ssize_t got = read(fd, chunk, sizeof chunk);
    if (got <= 0) break;
    received.append(chunk, static_cast<size_t>(got));
    const size_t end = received.find('\n');
    if (end != std::string::npos) return received.substr(0, end);
  }
  return std::nullopt;
}

}  // namespace

int freePort() {
  int port = 0;
  const int fd = bindFreePort(port);
  if (fd >= 0) close(fd);
  return port;
}

PortHolder::PortHolder() {
  fd_ = bindFreePort(port_);
  if (fd_ >= 0) listen(fd_, 1);
}

PortHolder::~PortHolder() {
  if (fd_ >= 0) close(fd_);
}

std::optional<std::string> requestLine(int port, const std::string& request,
                                       std::chrono::milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  const sockaddr_in address = loopback(port);
  const std::string line = request + "\n";
  // The daemon may still be starting: connect again until it listens.
  while (Clock::now() < deadline) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
      std::optional<std::string> reply;
      if (send(fd, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size()))
        reply = readLine(fd, deadline);
      close(fd);
      return reply;
    }
    close(fd);
    usleep(20000);
  }
  return std::nullopt;
}

}  // namespace daemontest
