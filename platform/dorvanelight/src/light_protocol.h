// The stand-in's text protocol: one reply line for each request line. Pure
// functions over the server's settings; any thread may call them.
#pragma once

#include <string>

#include "dorvane_light_api_server.h"

namespace dorvanelight {

struct Reply {
  std::string line;  // ends in "\n"
  bool closes;       // the connection ends after this reply
};

// The answer to one request (without its line end).
Reply replyTo(const std::string& request, const DorvaneLightServerConfig& settings);

// Sent to a client the server has no room for, before closing it.
extern const char kBusyReply[];
// Sent before closing a client whose request line is too long.
extern const char kTooLongReply[];

}  // namespace dorvanelight
