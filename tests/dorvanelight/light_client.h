// Test helpers for the recognition library: a server started on a free port
// that is destroyed with its guard, the library's environment variables set
// for one test, and what a client sees of a connection's end, beside the TCP
// helpers of testutil. Each object belongs to the test thread that made it.
#pragma once

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <ostream>
#include <string>

#include "dorvane_light_api_server.h"
#include "testutil/scoped_variable.h"
#include "testutil/tcp_client.h"

namespace lighttest {

// A client that is being served: connected, and its PING got PONG within
// LineClient's reply time-out.
inline bool served(testutil::LineClient& client) {
  return client.connected() && client.send("PING\n") && client.readLine() == "PONG";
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
    port_ = config.port;
  }
  ~RunningServer() { destroy(); }
  RunningServer(const RunningServer&) = delete;
  RunningServer& operator=(const RunningServer&) = delete;

  bool running() const { return server_ != nullptr; }
  int port() const { return port_; }
  int destroy() {
    int result = server_ ? dorvaneLightServer_destroy(server_) : 0;
    server_ = nullptr;
    return result;
  }

 private:
  DorvaneLightServer* server_ = nullptr;
  int port_ = 0;
};

// Sets one of the library's variables (DORVANE_LIGHT_IDLE_MS, ...) for the
// servers created while the guard lives.
using testutil::ScopedVariable;

// How the server ended a connection, as its client sees it.
enum class Ending {
  kOpen,     // not ended within the time
  kOrderly,  // end of stream, and no error on the socket
  kReset,    // reset: ECONNRESET, or an error (EPIPE) already set at the end of stream
};

inline std::ostream& operator<<(std::ostream& out, Ending ending) {
  const char* names[] = {"open", "orderly close", "reset"};
  return out << names[static_cast<int>(ending)];
}

// Waits up to timeoutMs for the server to end the connection, without
// reading meanwhile (reading would let replies that wait for room go out),
// then reads and drops the rest and says how it ended. Bytes that readLine
// already holds are not looked at.
inline Ending endingOf(testutil::LineClient& client, int timeoutMs) {
  if (!client.hungUpByServer(timeoutMs)) return Ending::kOpen;
  char chunk[65536];
  for (;;) {
    const ssize_t n = recv(client.fd(), chunk, sizeof chunk, 0);
    if (n > 0 || (n < 0 && errno == EINTR)) continue;
    if (n < 0) return Ending::kReset;
    int error = 0;
    socklen_t size = sizeof error;
    getsockopt(client.fd(), SOL_SOCKET, SO_ERROR, &error, &size);
    return error == 0 ? Ending::kOrderly : Ending::kReset;
  }
}

// The INFO reply of a server on port with settings(conns, threads, queue,
// timeoutMs).
inline std::string infoReply(int port, const DorvaneLightServerConfig& config) {
  return "port=" + std::to_string(port) + " conns=" + std::to_string(config.conns) +
         " threads=" + std::to_string(config.threads) +
         " queue=" + std::to_string(config.threadQueueSize) +
         " timeout=" + std::to_string(config.queueTimeout);
}

// Sends INFO requests until the server stops taking them because their
// replies wait for room (the client, made with a small receive buffer, does
// not read); returns the number of whole requests sent. The client's send
// buffer is shrunk first, so that few requests wait beyond the ones whose
// replies fill the way.
inline size_t backUpReplies(testutil::LineClient& client) {
  const int sendBuffer = 4096;
  setsockopt(client.fd(), SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
  std::string requests;
  for (int i = 0; i < 100; ++i) requests += "INFO\n";
  return client.sendUntilStalled(requests, 300) / 5;
}

}  // namespace lighttest
