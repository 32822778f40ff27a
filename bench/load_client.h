// A neutral load client for line servers: one thread, one epoll set, many
// connections to 127.0.0.1. Each connection writes `depth` "PING\r\n" at
// once and writes the next `depth` when all of their replies have come
// (depth 1 is a closed loop). A reply is a line ending in "\n"; "PONG" and
// "+PONG" (a "\r" before the "\n" dropped) count as answered, any other line
// as refused. The client owns its sockets; one thread uses it.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace bench {

// What the client saw during one call of run.
struct LoadTally {
  int64_t answered = 0;              // "PONG" lines
  int64_t refused = 0;               // any other line ("BUSY", an error)
  int64_t closedByServer = 0;        // connections the server ended
  std::vector<int64_t> latenciesNs;  // for each answered line, from its batch's write
  double seconds = 0;                // the call's length
};

class LoadClient {
 public:
  // Connects `connections` sockets to the port; connected() tells whether
  // all of them did. Nothing is sent before the first run.
  LoadClient(int port, int connections, int depth);
  ~LoadClient();
  LoadClient(const LoadClient&) = delete;
  LoadClient& operator=(const LoadClient&) = delete;

  bool connected() const { return connected_; }

  // Drives every connection for `duration` and tallies the replies that
  // arrived in it. Requests still in flight at the end stay in flight, so
  // a warm-up run can be followed by the measured one.
  LoadTally run(std::chrono::nanoseconds duration);

 private:
  struct Connection {
    int fd = -1;
    int inFlight = 0;  // requests written and not yet answered
    std::string line;  // the start of the reply line being read
    int64_t sentAtNs = 0;
  };

  bool sendBatch(Connection& connection);
  void receive(Connection& connection, LoadTally& tally);
  void endLine(Connection& connection, LoadTally& tally);
  void drop(Connection& connection, LoadTally& tally);

  const int depth_;
  const std::string batch_;  // depth_ requests, written at once
  const int epollFd_;
  std::vector<Connection> connections_;
  bool connected_ = true;
  bool started_ = false;
};

}  // namespace bench
