// EventPoller: the epoll set of the stand-in server's poller thread, holding
// the listening socket and the connections, each under a 64-bit tag, and a
// wake-up descriptor through which other threads interrupt its wait. Only the
// poller thread adds, changes and waits; wake() may be called from any
// thread. The poller owns its epoll and wake-up descriptors, not the sockets
// it watches.
#pragma once

#include <cstdint>
#include <vector>

namespace dorvanelight {

class EventPoller {
 public:
  struct Event {
    uint64_t tag;
    uint32_t events;
  };

  EventPoller();
  ~EventPoller();
  EventPoller(const EventPoller&) = delete;
  EventPoller& operator=(const EventPoller&) = delete;

  bool valid() const { return epollFd_ >= 0 && wakeFd_ >= 0; }
  // Watches fd for events (epoll flags) under tag; false when the system
  // refused. A closed descriptor leaves the set by itself.
  bool add(int fd, uint32_t events, uint64_t tag);
  bool change(int fd, uint32_t events, uint64_t tag);
  void forget(int fd);
  // Makes the current or next wait return at once, reporting a wake-up.
  void wake();
  // Waits up to timeoutMs (-1: no limit) and fills ready with the events of
  // the watched descriptors (perhaps none); true when woken meanwhile.
  bool wait(std::vector<Event>& ready, int timeoutMs);

 private:
  int epollFd_ = -1;
  int wakeFd_ = -1;
};

}  // namespace dorvanelight
