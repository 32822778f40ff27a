#include "line_client.h"

#include <unistd.h>

namespace daemontest {

std::optional<std::string> requestLine(int port, const std::string& request,
                                       std::chrono::milliseconds timeout) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + timeout;
  // The daemon may still be starting: connect again until it listens.
  while (Clock::now() < deadline) {
    testutil::LineClient client(port);
    if (client.connected()) {
      if (!client.send(request + "\n")) return std::nullopt;
      // Time spent connecting counts against the reply: with a timeout of 5000 ms and 1200 already
      // gone, readLine gets 3800.
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      return client.readLine(static_cast<int>(left.count()));
    }
    usleep(20000);
  }
  return std::nullopt;
}

bool refusedWithin(int port, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (!testutil::LineClient(port).connected()) return true;
    usleep(10000);
  }
  return false;
}

}  // namespace daemontest
