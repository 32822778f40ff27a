// Connection: one admitted client of the stand-in server, with everything the
// server knows about it. Its ConnectionLoop alone owns and changes it;
// workers only ever see its id and the request lines of one job.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "light_protocol.h"
#include "request_reader.h"
#include "worker_pool.h"

namespace dorvanelight {

using Clock = std::chrono::steady_clock;

struct Connection {
  enum class State {
    READING,    // waits for a complete request (idle limit)
    WORKING,    // its requests are with the workers, queued or being answered
    WAITING,    // its requests wait in the pool's line for room (queueTimeout), then "BUSY"
    SENDING,    // the replies wait for room in the socket (send limit)
    LINGERING,  // after a closing reply, drops input until the client is quiet
  };

  Connection(uint64_t connectionId, int socket) : id(connectionId), fd(socket) {}

  const uint64_t id;
  const int fd;
  RequestReader reader;
  WorkerPool::Ticket ticket = WorkerPool::kQueued;  // WAITING: its requests' place in line
  size_t requestsInWork = 0;                        // WORKING and WAITING: how many
  Reply reply;                                      // the unsent rest of the replies
  // The socket may hold input not read yet. The watch reports edges, so this
  // stays set until a read finds the socket empty.
  bool readable = true;
  bool peerClosed = false;     // the client shut down its side
  bool awaitsItsTurn = false;  // in the loop's list of connections to serve again
  State state = State::READING;
  Clock::time_point deadline = Clock::time_point::max();   // when the state runs out
  Clock::time_point watchedAt = Clock::time_point::max();  // its entry in the loop's watch
  Clock::time_point lingerEnd;                             // LINGERING ends by then
};

}  // namespace dorvanelight
