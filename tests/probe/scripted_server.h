// ScriptedServer: a one-client TCP server on 127.0.0.1 that plays a
// misbehaving server for the probe. It accepts one connection, reads the
// request line, writes a fixed answer (any bytes, or none) and then closes
// the connection or keeps it open until the server is destroyed. Its thread
// starts with the constructor; the destructor stops and joins it.
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "testutil/tcp_client.h"

namespace probetest {

class ScriptedServer {
 public:
  enum class After { kClose, kStayOpen };

  ScriptedServer(std::string answer, After after)
      : answer_(std::move(answer)), after_(after), listener_(listenOnFreePort()) {
    thread_ = std::thread([this] { serveOne(); });
  }
  ~ScriptedServer() {
    stop_ = true;
    thread_.join();
    close(listener_);
  }
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  int port() const { return port_; }

 private:
  int listenOnFreePort() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    port_ = testutil::freePort();
    sockaddr_in address = testutil::loopback(port_);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 4) != 0)
      port_ = 0;
    return fd;
  }

  // Polls in short steps so that the destructor's stop is seen.
  bool readable(int fd) {
    while (!stop_) {
      pollfd entry{fd, POLLIN, 0};
      if (poll(&entry, 1, 20) > 0) return true;
    }
    return false;
  }

  void serveOne() {
    if (!readable(listener_)) return;
    const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return;
    std::string request;
    char c = 0;
    while (request.find('\n') == std::string::npos && readable(client) &&
           recv(client, &c, 1, 0) == 1)
      request += c;
    if (!answer_.empty()) send(client, answer_.data(), answer_.size(), MSG_NOSIGNAL);
    if (after_ == After::kStayOpen) {
      while (!stop_ && readable(client) && recv(client, &c, 1, 0) == 1) {
      }
    }
    close(client);
  }

  const std::string answer_;
  const After after_;
  int port_ = 0;
  const int listener_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace probetest
