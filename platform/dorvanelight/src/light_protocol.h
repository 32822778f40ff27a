// The stand-in's text protocol: one reply line for each request line. Pure
// functions over the server's settings; any thread may call them.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "dorvane_light_api_server.h"

namespace dorvanelight {

// The replies to one or more requests of a connection.
struct Reply {
  std::string text;     // one line for each request, each ending in "\n"
  bool closes = false;  // the connection ends after them
};

// Appends to reply the answers to requests (lines without their ends), in
// order, up to and including the first that ends the connection; the
// requests after it get none. Returns how many it answered.
size_t answerInOrder(const std::vector<std::string>& requests,
                     const DorvaneLightServerConfig& settings, Reply& reply);

// Sent to a client the server has no room for, before closing it.
extern const char kBusyReply[];
// Sent before closing a client whose request line is too long.
extern const char kTooLongReply[];

}  // namespace dorvanelight
