#include "light_protocol.h"

#include <string_view>

#include "light_version.h"

namespace dorvanelight {

namespace {

std::string infoLine(const DorvaneLightServerConfig& s) {
  return "port=" + std::to_string(s.port) + " conns=" + std::to_string(s.conns) +
         " threads=" + std::to_string(s.threads) + " queue=" + std::to_string(s.threadQueueSize) +
         " timeout=" + std::to_string(s.queueTimeout) + "\n";
}

std::string versionLine() {
  return std::to_string(kVersionMajor) + "." + std::to_string(kVersionMinor) + "." +
         std::to_string(kVersionRelease) + " " + kBuildText + "\n";
}

}  // namespace

const char kBusyReply[] = "BUSY\n";
const char kTooLongReply[] = "ERR request too long\n";

// Requests are compared, and fixed replies appended, as views: no literal's
// length is counted as the server runs.
size_t answerInOrder(const std::vector<std::string>& requests,
                     const DorvaneLightServerConfig& settings, Reply& reply) {
  using namespace std::string_view_literals;
  size_t answered = 0;
  while (answered < requests.size() && !reply.closes) {
    const std::string_view request = requests[answered++];
    if (request == "PING"sv) {
      reply.text += "PONG\n"sv;
    } else if (request == "INFO"sv) {
      reply.text += infoLine(settings);
    } else if (request == "VERSION"sv) {
      reply.text += versionLine();
    } else if (request == "QUIT"sv) {
      reply.text += "BYE\n"sv;
      reply.closes = true;
    } else {
      reply.text += "ERR unknown request\n"sv;
    }
  }
  return answered;
}

}  // namespace dorvanelight
