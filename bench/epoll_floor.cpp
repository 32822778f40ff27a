/*
 * Answers each newline received on a connection with one PONG line, whatever the line says. A
 * single epoll set carries the listening socket and the accepted ones; run waits on it and passes
 * each event to acceptAll or answer. Text after the last newline stays in pending_ until a later
 * read completes it.
 */
#include "bench/epoll_floor.h"

#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <unordered_map>

namespace bench {
namespace {

class FloorLoop {
 public:
  explicit FloorLoop(int listenFd) : listenFd_(listenFd) { watch(listenFd_); }

  [[noreturn]] void run() {
    epoll_event events[64];
    while (true) {
      const int n = epoll_wait(epollFd_, events, 64, -1);
      for (int i = 0; i < n; ++i) {
        const int fd = events[i].data.fd;
        if (fd == listenFd_) {
          acceptAll();
        } else {
          answer(fd);
        }
      }
    }
  }

 private:
  void watch(int fd) {
    epoll_event event{EPOLLIN, {}};
    event.data.fd = fd;
    epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &event);
  }

  void acceptAll() {
    int fd;
    // The loop ends only when accept4 fails, so the listening socket must be non-blocking;
    // otherwise the thread would wait here and answer nobody.
    while ((fd = accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0) {
      watch(fd);
      pending_[fd].clear();
    }
  }

  // Reads what arrived and answers each complete line; a closed or failed
  // connection is forgotten.
  void answer(int fd) {
    char chunk[16384];
    const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (n <= 0) {
      close(fd);
      pending_.erase(fd);
      return;
    }
    std::string& pending = pending_[fd];
    pending.append(chunk, static_cast<size_t>(n));
    std::string replies;
    size_t start = 0;
    // With "PING\r\nPI" pending, one reply is made, start becomes 6 and the erase leaves "PI".
    for (size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1)
      replies += "PONG\n";
    pending.erase(0, start);
    if (!replies.empty()) send(fd, replies.data(), replies.size(), MSG_NOSIGNAL);
  }

  const int listenFd_;
  const int epollFd_ = epoll_create1(EPOLL_CLOEXEC);
  std::unordered_map<int, std::string> pending_;  // the unfinished line of each connection
};

}  // namespace

void serveFloor(int listenFd) { FloorLoop(listenFd).run(); }

}  // namespace bench
