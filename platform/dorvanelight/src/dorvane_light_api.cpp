// The four C calls of the stand-in library. No exception leaves them.
#include <memory>
#include <utility>

#include "dorvane_light_api_server.h"
#include "light_server.h"
#include "light_version.h"

struct DorvaneLightServer {
  std::unique_ptr<dorvanelight::LightServer> server;
};

namespace {

// More workers than this are refused rather than started one by one until the
// machine runs out of threads.
constexpr int32_t kMaxThreads = 1024;

bool settingsInRange(const DorvaneLightServerConfig& s) {
  return s.port >= 1 && s.port <= 65535 && s.conns >= 1 && s.threads >= 1 &&
         s.threads <= kMaxThreads && s.threadQueueSize >= 1 && s.queueTimeout >= 0;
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
  if (config == nullptr || !settingsInRange(*config)) return nullptr;
  try {
    std::unique_ptr<dorvanelight::LightServer> server = dorvanelight::LightServer::start(*config);
    return server ? new DorvaneLightServer{std::move(server)} : nullptr;
  } catch (const std::exception&) {
    return nullptr;
  }
}

int dorvaneLightServer_destroy(DorvaneLightServer* server) {
  if (server == nullptr) return DORVANE_LIGHT_ERROR_INVALID_HANDLE;
  delete server;
  return DORVANE_LIGHT_SUCCESS;
}

}  // extern "C"
