// TCP helpers for talking to a running daemon on 127.0.0.1: finding a free
// port, holding a port so that the daemon cannot listen on it, and sending
// one request line. Plain functions and a move-less owner of one socket.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace daemontest {

// A port that nothing listened on a moment ago (bound to port 0 and closed).
int freePort();

// Listens on a free port for as long as it lives.
class PortHolder {
 public:
  PortHolder();
  ~PortHolder();
  PortHolder(const PortHolder&) = delete;
  PortHolder& operator=(const PortHolder&) = delete;

  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Connects to 127.0.0.1:port (retrying while nothing listens there), sends
// request and a line feed and returns the reply line without its line feed;
// nullopt when there is no whole reply before the time-out.
std::optional<std::string> requestLine(int port, const std::string& request,
                                       std::chrono::milliseconds timeout);

}  // namespace daemontest
