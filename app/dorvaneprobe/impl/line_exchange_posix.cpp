// The line exchange over POSIX sockets: a non-blocking connection to each
// address of the host in turn, then poll() for every step until the one
// deadline.
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <system_error>

#include "app/dorvaneprobe/line_exchange.h"

namespace {

using Clock = std::chrono::steady_clock;
using Outcome = LineExchange::Outcome;

// A reply longer than this without a line end is not a reply of the server.
const size_t kLongestReply = 65536;

// The text of an errno value, as std::strerror gives it but without its
// buffer shared between threads.
std::string errorText(int error) {
  return std::error_code(error, std::generic_category()).message();
}

// Owns one socket descriptor.
class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Waits until fd is ready for events or the deadline passes; false then.
bool waitFor(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd entry{fd, events, 0};
    const int ready = poll(&entry, 1, static_cast<int>(left));
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return true;  // the next call on fd says what is wrong
  }
}

LineExchange failed(Outcome outcome, const std::string& detail) { return {outcome, "", detail}; }

// Connects fd to one address; 0 when connected, else the error (ETIMEDOUT
// when the deadline passed).
int connectBefore(int fd, const addrinfo& address, Clock::time_point deadline) {
  if (connect(fd, address.ai_addr, address.ai_addrlen) == 0) return 0;
  if (errno != EINPROGRESS) return errno;
  if (!waitFor(fd, POLLOUT, deadline)) return ETIMEDOUT;
  int error = 0;
  socklen_t size = sizeof error;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return errno;
  return error;
}

LineExchange sendAndRead(int fd, const std::string& request, Clock::time_point deadline) {
  const std::string line = request + "\n";
  size_t sent = 0;
  while (sent < line.size()) {
    if (!waitFor(fd, POLLOUT, deadline)) return failed(Outcome::kTimedOut, "no room to send");
    const ssize_t n = send(fd, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno != EAGAIN && errno != EINTR) {
      return failed(Outcome::kClosed, std::string("cannot send: ") + errorText(errno));
    }
    if (n > 0) sent += static_cast<size_t>(n);
  }
  std::string input;
  for (;;) {
    const size_t end = input.find('\n');
    if (end != std::string::npos) {
      std::string reply = input.substr(0, end);
      if (!reply.empty() && reply.back() == '\r') reply.pop_back();
      return {Outcome::kReplied, reply, ""};
    }
    if (input.size() > kLongestReply) return failed(Outcome::kClosed, "a reply without line end");
    if (!waitFor(fd, POLLIN, deadline)) return failed(Outcome::kTimedOut, "no reply");
    char chunk[4096];
    const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n == 0) return failed(Outcome::kClosed, "closed the connection without a reply");
    if (n < 0 && errno != EAGAIN && errno != EINTR) {
      return failed(Outcome::kClosed, std::string("no reply: ") + errorText(errno));
    }
    if (n > 0) input.append(chunk, static_cast<size_t>(n));
  }
}

}  // namespace

LineExchange exchangeLine(const std::string& host, int port, const std::string& request,
                          int timeoutMs) {
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* addresses = nullptr;
  const int lookup = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &addresses);
  if (lookup != 0) {
    return failed(Outcome::kNoConnection, std::string("unknown host: ") + gai_strerror(lookup));
  }
  LineExchange result = failed(Outcome::kNoConnection, "no address");
  for (const addrinfo* address = addresses; address != nullptr; address = address->ai_next) {
    Socket socket(::socket(address->ai_family, address->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                           address->ai_protocol));
    if (socket.fd() < 0) {
      result = failed(Outcome::kNoConnection, errorText(errno));
      continue;
    }
    const int error = connectBefore(socket.fd(), *address, deadline);
    if (error == ETIMEDOUT && Clock::now() >= deadline) {
      result = failed(Outcome::kTimedOut, "no connection");
      break;
    }
    if (error != 0) {
      result = failed(Outcome::kNoConnection, std::string("cannot connect: ") + errorText(error));
      continue;
    }
    result = sendAndRead(socket.fd(), request, deadline);
    break;
  }
  freeaddrinfo(addresses);
  return result;
}
