#include "acceptor.h"

#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <utility>

#include "light_protocol.h"
#include "socket_io.h"

namespace dorvanelight {

namespace {

// Pause of the accepting when accept() fails for want of resources.
constexpr int kRetryMs = 10;
// Clients accepted in one turn, so that a crowd does not hold up the others.
constexpr size_t kBatch = 64;

}  // namespace

Acceptor::Acceptor(EventPoller& poller, Drain& drain, int conns, int listenFd, int spareFd,
                   std::vector<LoopInbox*> loops)
    : poller_(poller),
      drain_(drain),
      conns_(static_cast<size_t>(conns)),
      listenFd_(listenFd),
      spareFd_(spareFd),
      loops_(std::move(loops)) {
  own_.reserve(kBatch);  // so that a batch never allocates
}

Acceptor::~Acceptor() {
  close(listenFd_);
  if (spareFd_ >= 0) close(spareFd_);
}

bool Acceptor::watch() { return poller_.add(listenFd_, EPOLLIN, kTag); }

const std::vector<int>& Acceptor::acceptReady() {
  own_.clear();
  for (size_t accepted = 0; accepted < kBatch; ++accepted) {
    const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) {
      handOut(fd);
      continue;
    }
    const int error = errno;
    if (error == EINTR || error == ECONNABORTED) continue;
    const bool outOfDescriptors = error == EMFILE || error == ENFILE;
    if (outOfDescriptors && refuseWithSpare()) continue;
    if (outOfDescriptors || error == ENOBUFS || error == ENOMEM) pause();
    break;
  }
  return own_;
}

// Only the acceptor counts clients in, so the count never passes `conns`.
// A client that cannot be posted to its loop for want of memory hears
// "BUSY" (its text needs none).
void Acceptor::handOut(int fd) {
  if (drain_.openConnections() >= conns_) {
    refuseConnection(fd, kBusyReply);
    return;
  }
  drain_.connectionOpened();
  const size_t turn = nextLoop_;
  nextLoop_ = (nextLoop_ + 1) % loops_.size();
  if (turn == 0) {
    own_.push_back(fd);
    return;
  }
  try {
    loops_[turn]->postClient(fd);
  } catch (const std::bad_alloc&) {
    refuseConnection(fd, kBusyReply);
    drain_.connectionClosed();
  }
}

// Out of descriptors: the spare one makes room for a moment to accept the
// next client and refuse it, so that the client hears "BUSY" instead of
// nothing. False when even that found no client or no room.
bool Acceptor::refuseWithSpare() {
  if (spareFd_ < 0) spareFd_ = openSpareDescriptor();
  if (spareFd_ < 0) return false;
  close(spareFd_);
  const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd >= 0) refuseConnection(fd, kBusyReply);
  spareFd_ = openSpareDescriptor();
  return fd >= 0;
}

// The listening socket stays readable while clients wait in its backlog:
// it is left out of the wait for a moment instead of being tried in a loop.
void Acceptor::pause() {
  if (poller_.change(listenFd_, 0, kTag))
    resumesAt_ = Clock::now() + std::chrono::milliseconds(kRetryMs);
}

void Acceptor::resumeWhenDue() {
  if (resumesAt_ > Clock::now()) return;
  resumesAt_ = Clock::time_point::max();
  poller_.change(listenFd_, EPOLLIN, kTag);
}

}  // namespace dorvanelight
