// Test helpers for the recognition library: a server started on a free port
// that is destroyed with its guard, the library's environment variables set
// for one test, and what a client sees of a connection's end, beside the TCP
// helpers of testutil, and the names and bounds the tests share (they are
// written inside namespace lighttest). Each object belongs to the test
// thread that made it.
#pragma once

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>

#include "dorvane_light_api_server.h"
#include "testutil/scoped_variable.h"
#include "testutil/start_block.h"
#include "testutil/tcp_client.h"

namespace lighttest {

using testutil::LineClient;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Upper bound for a reply that should come at once, on a slow, busy machine.
constexpr int kReplyMs = 10000;
// A receive buffer that a few hundred unread replies fill.
constexpr int kSmallBuffer = 4096;

// A client that is being served: connected, and its PING got PONG within
// LineClient's reply time-out.
inline bool served(testutil::LineClient& client) {
  return client.connected() && client.send("PING\n") && client.readLine() == "PONG";
}

// The time from start until now, in whole milliseconds.
inline std::chrono::milliseconds since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start);
}

// The threads this process runs now, as the kernel lists them.
inline size_t threadCount() {
  const std::filesystem::directory_iterator tasks("/proc/self/task");
  return static_cast<size_t>(std::distance(begin(tasks), end(tasks)));
}

// Settings with a port field to be filled in.
inline DorvaneLightServerConfig settings(int conns, int threads, int queue, int timeoutMs) {
  return DorvaneLightServerConfig{0, conns, threads, queue, timeoutMs};
}

// A server on a free port, destroyed with the guard.
class RunningServer {
 public:
  explicit RunningServer(DorvaneLightServerConfig config) {
    // Another test may take the free port first; try a few.
    for (int attempt = 0; attempt < 20 && server_ == nullptr; ++attempt) {
      config.port = testutil::freePort();
      server_ = dorvaneLightServer_create(&config);
    }
    config_ = config;
  }
  ~RunningServer() { destroy(); }
  RunningServer(const RunningServer&) = delete;
  RunningServer& operator=(const RunningServer&) = delete;

  bool running() const { return server_ != nullptr; }
  int port() const { return config_.port; }
  // The settings it was created with, its port filled in.
  const DorvaneLightServerConfig& config() const { return config_; }
  int destroy() {
    int result = server_ ? dorvaneLightServer_destroy(server_) : 0;
    server_ = nullptr;
    return result;
  }

 private:
  DorvaneLightServer* server_ = nullptr;
  DorvaneLightServerConfig config_{};
};

// Sets one of the library's variables (DORVANE_LIGHT_IDLE_MS, ...) for the
// servers created while the guard lives.
using testutil::ScopedVariable;

// How the server ended a connection, as a client that has not shut down its
// own side sees it.
enum class Ending {
  kOpen,     // not ended within the time
  kOrderly,  // end of stream; the socket waits for the client's close
  kReset,    // reset: the socket is closed
};

inline std::ostream& operator<<(std::ostream& out, Ending ending) {
  const char* names[] = {"open", "orderly close", "reset"};
  return out << names[static_cast<int>(ending)];
}

// True when the server ended its side of the connection in order and the
// socket waits for the client to close its own; a reset closes the socket.
inline bool endedInOrder(const testutil::LineClient& client) {
  tcp_info info{};
  socklen_t size = sizeof info;
  return getsockopt(client.fd(), IPPROTO_TCP, TCP_INFO, &info, &size) == 0 &&
         info.tcpi_state == TCP_CLOSE_WAIT;
}

// Waits up to timeoutMs for the server to end the connection, without
// reading meanwhile (reading would let replies that wait for room go out),
// then reads and drops the rest and says how it ended. The socket's state
// tells, even where a failed send already reported the reset. Bytes that
// readLine already holds are not looked at.
inline Ending endingOf(testutil::LineClient& client, int timeoutMs) {
  if (!client.hungUpByServer(timeoutMs)) return Ending::kOpen;
  char chunk[65536];
  ssize_t n;
  while ((n = recv(client.fd(), chunk, sizeof chunk, 0)) > 0 || (n < 0 && errno == EINTR)) {
  }
  return n == 0 && endedInOrder(client) ? Ending::kOrderly : Ending::kReset;
}

// The most a TCP socket's send buffer grows to by itself (the last figure
// of tcp_wmem) or may be set to.
inline size_t largestSendBuffer() {
  size_t least = 0, initial = 0, most = size_t{4} << 20, settable = 0;
  std::ifstream("/proc/sys/net/ipv4/tcp_wmem") >> least >> initial >> most;
  std::ifstream("/proc/sys/net/core/wmem_max") >> settable;
  return std::max(most, 2 * settable);
}

// Sends INFO requests to server while the client (made with a small receive
// buffer) does not read, until their replies are more than the server's
// send buffer and the client's receive buffer can hold, and the server then
// stops taking requests; returns the number of requests sent. Each pause of
// the server counts only once that many went out: a slow server (a
// sanitizer build) pauses now and then while it works through them.
inline size_t backUpReplies(testutil::LineClient& client, const RunningServer& server) {
  const int sendBuffer = 4096;
  setsockopt(client.fd(), SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
  int receiveBuffer = 0;
  socklen_t size = sizeof receiveBuffer;
  getsockopt(client.fd(), SOL_SOCKET, SO_RCVBUF, &receiveBuffer, &size);
  const std::string request = "INFO\n";
  const size_t replyBytes = testutil::infoReply(server.config()).size() + 1;
  const size_t enough = (largestSendBuffer() + static_cast<size_t>(receiveBuffer)) / replyBytes;

  std::string requests;
  for (int i = 0; i < 100; ++i) requests += request;
  size_t sent = 0;  // bytes of the endless run of requests
  for (;;) {
    const size_t at = sent % requests.size();
    const ssize_t n = ::send(client.fd(), requests.data() + at, requests.size() - at,
                             MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (n == 0 || errno != EAGAIN) break;
    pollfd entry{client.fd(), POLLOUT, 0};
    const int pauseMs = sent / request.size() >= enough ? 300 : 1000;
    if (poll(&entry, 1, pauseMs) <= 0) break;
  }
  return sent / request.size();
}

}  // namespace lighttest
