#include "event_poller.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>

namespace dorvanelight {

namespace {

constexpr int kMaxEvents = 64;
// The wake-up descriptor's tag; connection tags start above it.
constexpr uint64_t kWakeTag = ~uint64_t{0};

bool control(int epollFd, int operation, int fd, uint32_t events, uint64_t tag) {
  epoll_event event{};
  event.events = events;
  event.data.u64 = tag;
  return epoll_ctl(epollFd, operation, fd, &event) == 0;
}

}  // namespace

// The wake-up descriptor reports an edge for each write, so it is never
// read: its count would take centuries to fill up.
EventPoller::EventPoller()
    : epollFd_(epoll_create1(EPOLL_CLOEXEC)), wakeFd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (valid() && !control(epollFd_, EPOLL_CTL_ADD, wakeFd_, EPOLLIN | EPOLLET, kWakeTag)) {
    close(epollFd_);
    epollFd_ = -1;
  }
}

EventPoller::~EventPoller() {
  if (epollFd_ >= 0) close(epollFd_);
  if (wakeFd_ >= 0) close(wakeFd_);
}

bool EventPoller::add(int fd, uint32_t events, uint64_t tag) {
  return control(epollFd_, EPOLL_CTL_ADD, fd, events, tag);
}

bool EventPoller::change(int fd, uint32_t events, uint64_t tag) {
  return control(epollFd_, EPOLL_CTL_MOD, fd, events, tag);
}

void EventPoller::forget(int fd) { epoll_ctl(epollFd_, EPOLL_CTL_DEL, fd, nullptr); }

void EventPoller::wake() {
  const uint64_t one = 1;
  while (write(wakeFd_, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

bool EventPoller::wait(std::vector<Event>& ready, int timeoutMs) {
  ready.clear();
  epoll_event events[kMaxEvents];
  const int n = epoll_wait(epollFd_, events, kMaxEvents, timeoutMs);
  bool woken = false;
  for (int i = 0; i < n; ++i) {
    if (events[i].data.u64 == kWakeTag) {
      woken = true;
    } else {
      ready.push_back({events[i].data.u64, events[i].events});
    }
  }
  return woken;
}

}  // namespace dorvanelight
