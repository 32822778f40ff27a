// The requests the probe sends and the reply each expects: PING gets PONG,
// INFO the server's settings line, VERSION the library's version and build
// text. Pure functions; any thread.
#pragma once

#include <string>

// True for the request words the probe knows: PING, INFO, VERSION.
bool isProbeRequest(const std::string& request);

// True when reply, a line without its line end, is the one request expects.
bool isExpectedReply(const std::string& request, const std::string& reply);

// True for BUSY, the server's reply when it is full (all its connections
// taken, or every worker busy and the queue full for queueTimeout).
bool isBusyReply(const std::string& reply);
