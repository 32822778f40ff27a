// The four C calls of the stand-in library, and one of its own that tells
// what the last destroy's drain cut. No exception leaves them. A create call
// that fails says why in one line on standard error, and so does one whose
// server cannot have a descriptor for each of its `conns` clients.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <utility>

#include "dorvane_light_api_server.h"
#include "light_server.h"
#include "light_version.h"
#include "socket_io.h"
#include "time_limits.h"

// Not one of the vendor's calls, so not in its header: what the drain of the
// last destroyed server cut (0 and 0 when it drained within its limit).
// Returns DORVANE_LIGHT_SUCCESS.
extern "C" DORVANE_LIGHT_API int dorvaneLightServer_lastDrainCut(int* connections, int* requests);

struct DorvaneLightServer {
  std::unique_ptr<dorvanelight::LightServer> server;
};

namespace {

struct SettingRange {
  const char* name;
  int32_t DorvaneLightServerConfig::*field;
  int32_t lowest;
  int32_t highest;
};

// More workers than 1024 are refused rather than started one by one until
// the machine runs out of threads.
constexpr SettingRange kRanges[] = {
    {"port", &DorvaneLightServerConfig::port, 1, 65535},
    {"conns", &DorvaneLightServerConfig::conns, 1, INT32_MAX},
    {"threads", &DorvaneLightServerConfig::threads, 1, 1024},
    {"threadQueueSize", &DorvaneLightServerConfig::threadQueueSize, 1, INT32_MAX},
    {"queueTimeout", &DorvaneLightServerConfig::queueTimeout, 0, INT32_MAX},
};

// Why the first setting out of range is refused; empty when all are in range.
std::string outOfRange(const DorvaneLightServerConfig& settings) {
  for (const SettingRange& range : kRanges) {
    const int32_t value = settings.*range.field;
    if (value < range.lowest || value > range.highest) {
      return std::string("setting ") + range.name + "=" + std::to_string(value) +
             " is out of range " + std::to_string(range.lowest) + ".." +
             std::to_string(range.highest);
    }
  }
  return "";
}

// One whole line on standard error, in a single write and without
// allocating (it also reports a failed allocation).
void say(const char* what, const char* detail = "") {
  char line[512];
  const int length = std::snprintf(line, sizeof line, "dorvaneLight: %s%s\n", what, detail);
  if (length <= 0) return;
  const size_t size = std::min(static_cast<size_t>(length), sizeof line - 1);
  line[size - 1] = '\n';
  ssize_t written = write(STDERR_FILENO, line, size);
  static_cast<void>(written);
}

std::atomic<int> lastCutConnections{0};
std::atomic<int> lastCutRequests{0};

int clampedToInt(size_t count) { return static_cast<int>(std::min<size_t>(count, INT_MAX)); }

// The soft descriptor limit is raised before the server starts; beyond what
// it allows, new clients get "BUSY" as they do beyond `conns`.
DorvaneLightServer* create(const DorvaneLightServerConfig& settings, std::string& failure) {
  failure = outOfRange(settings);
  if (!failure.empty()) return nullptr;
  const dorvanelight::DescriptorLimit descriptors =
      dorvanelight::raiseDescriptorLimit(settings.conns);
  std::unique_ptr<dorvanelight::LightServer> server =
      dorvanelight::LightServer::start(settings, dorvanelight::timeLimitsFromEnvironment(),
                                       dorvanelight::tuningFromEnvironment(), failure);
  if (!server) return nullptr;
  if (descriptors.got < descriptors.needed) {
    const std::string shortfall = "descriptor limit " + std::to_string(descriptors.got) +
                                  " is below the " + std::to_string(descriptors.needed) +
                                  " that conns=" + std::to_string(settings.conns) +
                                  " needs; clients beyond it get BUSY";
    say(shortfall.c_str());
  }
  return new DorvaneLightServer{std::move(server)};
}

}  // namespace

extern "C" {

int dorvaneLight_getVersion(int* major, int* minor, int* release) {
  if (major != nullptr) *major = dorvanelight::kVersionMajor;
  if (minor != nullptr) *minor = dorvanelight::kVersionMinor;
  if (release != nullptr) *release = dorvanelight::kVersionRelease;
  return DORVANE_LIGHT_SUCCESS;
}

const char* dorvaneLight_getBuildSHA1(void) { return dorvanelight::kBuildText; }

DorvaneLightServer* dorvaneLightServer_create(DorvaneLightServerConfig* config) {
  try {
    std::string failure = "no settings given";
    DorvaneLightServer* server = config != nullptr ? create(*config, failure) : nullptr;
    if (server == nullptr) say(failure.c_str());
    return server;
  } catch (const std::exception& e) {
    say("cannot create the server: ", e.what());
    return nullptr;
  }
}

int dorvaneLightServer_destroy(DorvaneLightServer* server) {
  if (server == nullptr) return DORVANE_LIGHT_ERROR_INVALID_HANDLE;
  const dorvanelight::DrainCut cut = server->server->stop();
  lastCutConnections.store(clampedToInt(cut.connections));
  lastCutRequests.store(clampedToInt(cut.requests));
  delete server;
  return DORVANE_LIGHT_SUCCESS;
}

int dorvaneLightServer_lastDrainCut(int* connections, int* requests) {
  if (connections != nullptr) *connections = lastCutConnections.load();
  if (requests != nullptr) *requests = lastCutRequests.load();
  return DORVANE_LIGHT_SUCCESS;
}

}  // extern "C"
