// Acceptor: the listening socket of one server, owned by the connection loop
// that accepts and run on that loop's thread. It counts clients in up to
// `conns` and refuses the others with "BUSY", keeping a spare descriptor so
// that it can still refuse one once the process has run out of them; it
// hands the clients to the loops in turn; and when accepting fails for want
// of descriptors or memory it leaves the socket out of the loop's wait for a
// moment instead of trying again at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "drain.h"
#include "event_poller.h"
#include "loop_inbox.h"

namespace dorvanelight {

using Clock = std::chrono::steady_clock;

class Acceptor {
 public:
  // The listening socket's tag in the loop's poller; connection ids start
  // above it.
  static constexpr uint64_t kTag = 0;

  // Owns listenFd and spareFd (see openSpareDescriptor) from now on. The
  // clients go to loops in turn: the first is the owning loop's, whose
  // clients acceptReady returns instead of posting them. Throws
  // std::bad_alloc without memory.
  Acceptor(EventPoller& poller, Drain& drain, int conns, int listenFd, int spareFd,
           std::vector<LoopInbox*> loops);
  // Closes the listening socket and the spare descriptor.
  ~Acceptor();
  Acceptor(const Acceptor&) = delete;
  Acceptor& operator=(const Acceptor&) = delete;

  // Puts the listening socket in the poller's wait; false when refused.
  bool watch();
  // On the listening socket's event: accepts a batch of clients and hands
  // out each one counted in; returns the owning loop's share, good until
  // the next call.
  const std::vector<int>& acceptReady();
  // When a pause ends (Clock::time_point::max(): none), and its end.
  Clock::time_point resumesAt() const { return resumesAt_; }
  void resumeWhenDue();

 private:
  void handOut(int fd);
  bool refuseWithSpare();
  void pause();

  EventPoller& poller_;
  Drain& drain_;
  const size_t conns_;
  const int listenFd_;
  int spareFd_;
  const std::vector<LoopInbox*> loops_;
  size_t nextLoop_ = 0;
  std::vector<int> own_;  // this batch's clients for the owning loop
  Clock::time_point resumesAt_ = Clock::time_point::max();
};

}  // namespace dorvanelight
