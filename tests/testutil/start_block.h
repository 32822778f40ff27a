// The texts one set of server settings shows: the stand-in's reply to INFO
// and the fourteen messages of the controller's start block (without the
// log's tags), for the suites of the controller, the daemon and the
// stand-in. The library block takes its version and build text from the
// library linked.
#pragma once

#include <string>
#include <vector>

#include "dorvane_light_api_server.h"

namespace testutil {

inline std::string infoReply(const DorvaneLightServerConfig& s) {
  return "port=" + std::to_string(s.port) + " conns=" + std::to_string(s.conns) +
         " threads=" + std::to_string(s.threads) + " queue=" + std::to_string(s.threadQueueSize) +
         " timeout=" + std::to_string(s.queueTimeout);
}

// Connections come before the port, and the BUILD label has no blank after
// its colon.
inline std::vector<std::string> startBlockMessages(const DorvaneLightServerConfig& s,
                                                   const std::string& buildRevision) {
  int major = 0, minor = 0, release = 0;
  dorvaneLight_getVersion(&major, &minor, &release);
  const std::string dashes(40, '-');
  return {dashes,
          "Dorvane Light Info",
          "\tDorvane Version: " + std::to_string(major) + "." + std::to_string(minor) + "." +
              std::to_string(release),
          std::string("\tDorvane BuildInfo: ") + dorvaneLight_getBuildSHA1(),
          dashes,
          dashes,
          "Dorvane Service",
          "\tBUILD           :" + buildRevision,
          "\tconnections     : " + std::to_string(s.conns),
          "\tport            : " + std::to_string(s.port),
          "\tthreads         : " + std::to_string(s.threads),
          "\tthreadQueuesize : " + std::to_string(s.threadQueueSize),
          "\tqueueTimeout    : " + std::to_string(s.queueTimeout),
          dashes};
}

}  // namespace testutil
