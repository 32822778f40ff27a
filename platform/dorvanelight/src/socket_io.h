// Socket helpers of the stand-in server, and the process's descriptor limit.
// The functions do not own the descriptors they are given, except
// refuseConnection, which closes it. Any thread may call them.
#pragma once

#include <cstdint>
#include <string>

namespace dorvanelight {

// Non-blocking IPv4 listening socket on all interfaces with SO_REUSEADDR;
// -1 with the system's error number in error when the port cannot be
// listened on.
int listenOn(int port, int& error);

// Sends as much of text as the non-blocking socket takes now and removes it
// from text; false when the connection failed.
bool sendSome(int fd, std::string& text);

enum class Input {
  EMPTY,  // nothing more for now
  MORE,   // perhaps more than one call drops
  ENDED,  // the client closed, or the connection failed
};
// Reads and drops the pending input, at most 64 KiB of it so that a flooding
// client cannot keep the caller here.
Input discardInput(int fd);

// For a client just accepted: sends reply without waiting, drops pending
// input, shuts down the sending side and closes fd.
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
