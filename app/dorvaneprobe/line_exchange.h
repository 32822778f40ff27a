// One request line sent to a TCP server and its one reply line read back,
// all within one time limit that covers connecting, sending and the reply.
// The probe's main thread calls it; nothing is kept between calls.
#pragma once

#include <string>

struct LineExchange {
  enum class Outcome {
    kReplied,       // reply holds the line
    kClosed,        // the server closed the connection before a whole line
    kNoConnection,  // no address or every connection attempt refused or failed
    kTimedOut,      // the time limit passed first
  };
  Outcome outcome;
  std::string reply;   // kReplied: the line without its "\n" and a "\r" before it
  std::string detail;  // otherwise: what went wrong, for a one-line message
};

// Connects to host (a name or an IPv4 or IPv6 address) on port, sends
// request and "\n", and waits for the reply line for at most timeoutMs in all.
LineExchange exchangeLine(const std::string& host, int port, const std::string& request,
                          int timeoutMs);
