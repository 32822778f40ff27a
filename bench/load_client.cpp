/*
 * Loads a server with batches of requests and times the replies. The constructor connects and
 * registers the sockets; the first run sends one batch on each, and from then on replies drive the
 * sending: receive splits the bytes into lines, endLine judges each one and sends the next batch
 * once the last is answered. Batches in flight and half-read lines stay in the connections between
 * runs, while each run fills a tally of its own.
 */
#include "bench/load_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>
#include <cerrno>
#include <cstring>

namespace bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr char kRequest[] = "PING\r\n";
// A reply line longer than this is not "PONG" whatever follows.
constexpr size_t kLineKept = 8;

int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

std::string repeated(const char* text, int times) {
  std::string all;
  for (int i = 0; i < times; ++i) all += text;
  return all;
}

// A blocking connect, then the socket made non-blocking; -1 on failure.
int connectTo(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  const int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  return fd;
}

}  // namespace

LoadClient::LoadClient(int port, int connections, int depth)
    : depth_(depth),
      batch_(repeated(kRequest, depth)),
      epollFd_(epoll_create1(EPOLL_CLOEXEC)),
      connections_(static_cast<size_t>(connections)) {
  for (size_t i = 0; i < connections_.size(); ++i) {
    Connection& connection = connections_[i];
    connection.fd = connectTo(port);
    if (connection.fd < 0) {
      connected_ = false;
      continue;
    }
    epoll_event event{EPOLLIN, {}};
    // The index leads straight from an event to its connection; it stays valid because the vector
    // keeps its size and a dropped connection keeps its slot.
    event.data.u64 = i;
    epoll_ctl(epollFd_, EPOLL_CTL_ADD, connection.fd, &event);
  }
}

LoadClient::~LoadClient() {
  for (const Connection& connection : connections_)
    if (connection.fd >= 0) close(connection.fd);
  close(epollFd_);
}

LoadTally LoadClient::run(std::chrono::nanoseconds duration) {
  LoadTally tally;
  const Clock::time_point start = Clock::now();
  const Clock::time_point end = start + duration;
  if (!started_) {
    started_ = true;
    for (Connection& connection : connections_)
      if (connection.fd >= 0 && !sendBatch(connection)) drop(connection, tally);
  }
  epoll_event events[256];
  for (Clock::time_point now = start; now < end; now = Clock::now()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now);
    // The cast rounds down, so with 0.4 ms left the timeout is 1 ms and not 0, which would spin.
    // The wait can pass the end, so the seconds below are measured, not taken from duration.
    const int n = epoll_wait(epollFd_, events, 256, static_cast<int>(left.count()) + 1);
    for (int i = 0; i < n; ++i) receive(connections_[events[i].data.u64], tally);
  }
  tally.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return tally;
}

// The batch is small and the replies to the one before it have all been
// read, so the socket buffer always takes it whole.
bool LoadClient::sendBatch(Connection& connection) {
  connection.sentAtNs = nowNs();
  connection.inFlight = depth_;
  const ssize_t sent = send(connection.fd, batch_.data(), batch_.size(), MSG_NOSIGNAL);
  return sent == static_cast<ssize_t>(batch_.size());
}

void LoadClient::receive(Connection& connection, LoadTally& tally) {
  char chunk[16384];
  const ssize_t n = recv(connection.fd, chunk, sizeof chunk, 0);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
  if (n <= 0) {
    drop(connection, tally);
    return;
  }
  // endLine may drop the connection in the middle of a chunk; the rest of the bytes are then left
  // uncounted.
  for (ssize_t i = 0; i < n && connection.fd >= 0; ++i) {
    if (chunk[i] == '\n') {
      endLine(connection, tally);
    } else if (chunk[i] != '\r' && connection.line.size() < kLineKept) {
      connection.line += chunk[i];
    }
  }
}

void LoadClient::endLine(Connection& connection, LoadTally& tally) {
  if (connection.line == "PONG" || connection.line == "+PONG") {
    ++tally.answered;
    // At depth 16, all sixteen replies are timed from the one write, so later ones include the
    // wait for those before them.
    tally.latenciesNs.push_back(nowNs() - connection.sentAtNs);
  } else {
    ++tally.refused;
  }
  connection.line.clear();
  // A refused line counts down as well; otherwise it would leave the batch open and the connection
  // idle.
  if (--connection.inFlight == 0 && !sendBatch(connection)) drop(connection, tally);
}

// Also takes connections whose send failed. The -1 left in fd ends receive's loop and keeps the
// destructor from closing the descriptor again.
void LoadClient::drop(Connection& connection, LoadTally& tally) {
  epoll_ctl(epollFd_, EPOLL_CTL_DEL, connection.fd, nullptr);
  close(connection.fd);
  connection.fd = -1;
  ++tally.closedByServer;
}

}  // namespace bench
