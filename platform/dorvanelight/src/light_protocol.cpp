/*
 * Compares a request line byte for byte with four commands and builds the reply from the settings
 * and version constants. Anything else, an empty line or "ping" in lower case included, gets an
 * ERR line and leaves the connection open.
 */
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

Reply replyTo(const std::string& request, const DorvaneLightServerConfig& settings) {
  if (request == "PING") return {"PONG\n", false};
  if (request == "INFO") return {infoLine(settings), false};
  if (request == "VERSION") return {versionLine(), false};
  // The one reply here that sets closes, so the connection ends after BYE.
  if (request == "QUIT") return {"BYE\n", true};
  return {"ERR unknown request\n", false};
}

}  // namespace dorvanelight
