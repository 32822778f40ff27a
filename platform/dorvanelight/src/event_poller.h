// EventPoller: the epoll set in which the stand-in server's connections wait
// for their next socket event. Each watch reports one event once
// (EPOLLONESHOT), so a connection is never handed out twice. One thread waits;
// any thread may watch, forget or wake. The poller owns its epoll and wake-up
// descriptors, not the sockets it watches.
#pragma once

#include <cstdint>
#include <vector>

#include "socket_io.h"

namespace dorvanelight {

class EventPoller {
 public:
  explicit EventPoller(const StopSignal& stop);
  ~EventPoller();
  EventPoller(const EventPoller&) = delete;
  EventPoller& operator=(const EventPoller&) = delete;

  bool valid() const { return epollFd_ >= 0 && wakeFd_ >= 0; }
  // Reports fd once when one of events occurs: add for a new descriptor,
  // rearm for one added before. False when the system refused.
  bool add(int fd, uint32_t events, void* tag);
  bool rearm(int fd, uint32_t events, void* tag);
  // Stops watching fd; call before closing it.
  void forget(int fd);
  // Makes the current or next wait return at once.
  void wake();
  // Waits up to timeoutMs (-1: no limit) and fills ready with the tags of
  // the descriptors whose event occurred (perhaps none); false once the stop
  // signal is raised.
  bool wait(std::vector<void*>& ready, int timeoutMs);

 private:
  const StopSignal& stop_;
  int epollFd_ = -1;
  int wakeFd_ = -1;
};

}  // namespace dorvanelight
