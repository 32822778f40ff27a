#include "light_protocol.h"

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

size_t answerInOrder(const std::vector<std::string>& requests,
                     const DorvaneLightServerConfig& settings, Reply& reply) {
  size_t answered = 0;
  while (answered < requests.size() && !reply.closes) {
    const std::string& request = requests[answered++];
    if (request == "PING") {
      reply.text += "PONG\n";
    } else if (request == "INFO") {
      reply.text += infoLine(settings);
    } else if (request == "VERSION") {
      reply.text += versionLine();
    } else if (request == "QUIT") {
      reply.text += "BYE\n";
      reply.closes = true;
    } else {
      reply.text += "ERR unknown request\n";
    }
  }
  return answered;
}

}  // namespace dorvanelight
