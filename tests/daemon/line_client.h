// TCP helpers for talking to a running daemon on 127.0.0.1: the free port and
// port holder of testutil, and one request line answered by one reply line.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "testutil/tcp_client.h"

namespace daemontest {

using testutil::freePort;
using testutil::PortHolder;

// Connects to 127.0.0.1:port (retrying while nothing listens there), sends
// request and a line feed and returns the reply line without its line feed;
// nullopt when there is no whole reply before the time-out.
std::optional<std::string> requestLine(int port, const std::string& request,
                                       std::chrono::milliseconds timeout);

// True once a connection to 127.0.0.1:port is refused, polled until timeout.
bool refusedWithin(int port, std::chrono::milliseconds timeout);

}  // namespace daemontest
