#include "event_poller.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>

namespace dorvanelight {

namespace {

constexpr int kMaxEvents = 64;

bool control(int epollFd, int operation, int fd, uint32_t events, void* tag) {
  epoll_event event{};
  event.events = events;
  event.data.ptr = tag;
  return epoll_ctl(epollFd, operation, fd, &event) == 0;
}

}  // namespace

EventPoller::EventPoller(const StopSignal& stop)
    : stop_(stop),
      epollFd_(epoll_create1(EPOLL_CLOEXEC)),
      wakeFd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  // The stop and wake descriptors stay armed: wait() never hands them out.
  if (!valid() ||
      !control(epollFd_, EPOLL_CTL_ADD, stop_.fd(), EPOLLIN, const_cast<StopSignal*>(&stop_)) ||
      !control(epollFd_, EPOLL_CTL_ADD, wakeFd_, EPOLLIN, this)) {
    if (epollFd_ >= 0) close(epollFd_);
    epollFd_ = -1;
  }
}

EventPoller::~EventPoller() {
  if (epollFd_ >= 0) close(epollFd_);
  if (wakeFd_ >= 0) close(wakeFd_);
}

bool EventPoller::add(int fd, uint32_t events, void* tag) {
  return control(epollFd_, EPOLL_CTL_ADD, fd, events | EPOLLONESHOT, tag);
}

bool EventPoller::rearm(int fd, uint32_t events, void* tag) {
  return control(epollFd_, EPOLL_CTL_MOD, fd, events | EPOLLONESHOT, tag);
}

void EventPoller::forget(int fd) { epoll_ctl(epollFd_, EPOLL_CTL_DEL, fd, nullptr); }

void EventPoller::wake() {
  const uint64_t one = 1;
  while (write(wakeFd_, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

bool EventPoller::wait(std::vector<void*>& ready, int timeoutMs) {
  ready.clear();
  epoll_event events[kMaxEvents];
  const int n = epoll_wait(epollFd_, events, kMaxEvents, timeoutMs);
  for (int i = 0; i < n; ++i) {
    void* tag = events[i].data.ptr;
    if (tag == &stop_) return false;
    if (tag == this) {
      uint64_t count;
      while (read(wakeFd_, &count, sizeof count) < 0 && errno == EINTR) {
      }
    } else {
      ready.push_back(tag);
    }
  }
  return true;
}

}  // namespace dorvanelight
