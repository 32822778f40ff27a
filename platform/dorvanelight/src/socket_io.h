// Socket helpers of the stand-in server. Every wait also watches a StopSignal,
// so that destroying the server wakes each of its threads at once. The
// functions do not own the descriptors they are given, except
// refuseConnection, which closes it. Any thread may call them; the
// descriptor limit is the process's.
#pragma once

#include <cstdint>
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
// -1 with the system's error number in error when the port cannot be
// listened on.
int listenOn(int port, int& error);

// Sends as much of text as the non-blocking socket takes now and removes it
// from text; false when the connection failed.
bool sendSome(int fd, std::string& text);

// Reads and drops the pending input, at most 64 KiB of it so that a flooding
// client cannot keep the caller here; false once the peer closed or failed.
bool discardInput(int fd);

// Sends reply without waiting, drops pending input and closes fd.
void refuseConnection(int fd, const std::string& reply);

// The descriptors a server for conns clients needs (its clients, its own and
// a margin for the process that hosts it), and the soft limit the process
// has after raising it toward that, up to the hard limit. It is never
// lowered.
struct DescriptorLimit {
  int64_t needed;
  int64_t got;
};
DescriptorLimit raiseDescriptorLimit(int conns);

// A descriptor on /dev/null that a server keeps in reserve: once the process
// has run out of descriptors, closing it makes room to accept one client and
// refuse it. -1 when it cannot be opened.
int openSpareDescriptor();

}  // namespace dorvanelight
