// LoopInbox: what other threads post to one connection loop: the clients the
// acceptor hands it and the replies the workers finish for its connections.
// Any thread posts; the loop takes everything posted after each wake-up. The
// loop owns the inbox and the poller it wakes; the inbox owns the sockets of
// the clients posted to it until the loop takes them.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "event_poller.h"
#include "light_protocol.h"

namespace dorvanelight {

class LoopInbox {
 public:
  // A client to serve (client >= 0) or the reply to one of the loop's
  // connections (client < 0).
  struct Post {
    int client;
    uint64_t connection;
    Reply reply;
  };

  explicit LoopInbox(EventPoller& poller) : poller_(poller) {}
  // Closes the clients posted and never taken.
  ~LoopInbox();
  LoopInbox(const LoopInbox&) = delete;
  LoopInbox& operator=(const LoopInbox&) = delete;

  // Throws std::bad_alloc without memory for the post; fd stays the caller's.
  void postClient(int fd) { post({fd, 0, Reply{}}); }
  void postReply(uint64_t connection, Reply reply) { post({-1, connection, std::move(reply)}); }
  // The loop's thread: moves what was posted since the last call into taken,
  // in the order it was posted. Swapping keeps both buffers' room.
  void takeAll(std::vector<Post>& taken);

 private:
  void post(Post post);

  EventPoller& poller_;
  std::mutex mutex_;
  std::vector<Post> posts_;  // guarded by mutex_
};

}  // namespace dorvanelight
