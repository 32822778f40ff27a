// Connection: one admitted client of LightServer. Its reader (bytes read, not
// yet answered) and output (the rest of a reply, not yet sent) belong to
// whichever thread holds the connection in its present state (light_server.h
// says who); state and deadline are guarded by the server's mutex. The
// server owns every Connection and closes its socket.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "request_reader.h"

namespace dorvanelight {

using Clock = std::chrono::steady_clock;

struct Connection;
// Connections by the time at which their present state runs out.
using Deadlines = std::multimap<Clock::time_point, Connection*>;

struct Connection {
  enum class State {
    READING,    // poller: waits for a complete request (idle limit)
    QUEUED,     // in the queue: its request waits for a worker
    WAITING,    // found the queue full: waits for room (queueTimeout), then "BUSY"
    SERVING,    // a worker answers one request
    SENDING,    // poller: the reply waits for room in the socket (send limit)
    LINGERING,  // poller: after a closing reply, drops input until the client is quiet
  };

  explicit Connection(int socket) : fd(socket) {}

  const int fd;
  RequestReader reader;
  std::string output;             // the unsent rest of the reply
  bool closesAfterReply = false;  // the reply ends the connection
  Clock::time_point lingerEnd;    // LINGERING ends by then at the latest
  State state = State::READING;
  std::optional<Deadlines::iterator> deadline;  // the entry in the server's Deadlines
  // Held while a thread arms the poller's watch; taken before the connection
  // is closed, so that no thread still uses it.
  std::mutex watchMutex;
};

}  // namespace dorvanelight
