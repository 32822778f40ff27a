// Socket helpers of the stand-in server. Every wait also watches a StopSignal,
// so that destroying the server wakes each of its threads at once. The
// functions do not own the descriptors they are given, except finishConnection
// and refuseConnection, which close them. Any thread may call them.
#pragma once

#include <string>

namespace dorvanelight {

// A one-way stop flag that poll() can watch: once raised, its descriptor stays
// readable for every waiter. Raise it from any thread.
class StopSignal {
 public:
  StopSignal();
  ~StopSignal();
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

  bool valid() const { return readFd_ >= 0; }
  void raise();
  int fd() const { return readFd_; }
  // Sleeps up to timeoutMs; true when the signal is (or gets) raised.
  bool wait(int timeoutMs) const;

 private:
  int readFd_ = -1;
  int writeFd_ = -1;
};

enum class WaitResult { READY, STOPPED, TIMED_OUT, FAILED };

// Waits until fd has one of the poll events, the stop signal is raised or
// timeoutMs passes (-1: no limit). The stop signal wins over readiness.
WaitResult waitFor(int fd, short events, const StopSignal& stop, int timeoutMs);

// Non-blocking IPv4 listening socket on all interfaces with SO_REUSEADDR;
// -1 when the port cannot be listened on.
int listenOn(int port);

// Sends all of text on a non-blocking socket; false on error or stop.
bool sendAll(int fd, const std::string& text, const StopSignal& stop);

// Ends a served connection: no more output, then discards the client's input
// until it closes, stays quiet for quietMs or lingerMs pass (so that a last
// reply is not lost to a reset), then closes fd.
void finishConnection(int fd, const StopSignal& stop, int quietMs, int lingerMs);

// Sends reply without waiting, drops pending input and closes fd.
void refuseConnection(int fd, const std::string& reply);

}  // namespace dorvanelight
