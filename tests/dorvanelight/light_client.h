// Test helpers for the recognition library: a server started on a free port
// that is destroyed with its guard and the library's environment variables
// set for one test, beside the TCP helpers of testutil. Each object belongs
// to the test thread that made it.
#pragma once

#include <stdlib.h>

#include <string>

#include "dorvane_light_api_server.h"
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
class ScopedVariable {
 public:
  ScopedVariable(const char* name, int value) : name_(name) {
    setenv(name, std::to_string(value).c_str(), 1);
  }
  ~ScopedVariable() { unsetenv(name_); }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const char* name_;
};

}  // namespace lighttest
