/*
 * Guards one server handle through its whole life. create_instance() builds a controller and
 * publishes it in _instance, but no server exists until create() is called on it. Both create()
 * and destroy() test g_Server before they reach the library, and create_instance() reads the same
 * handle to decide whether a replacement is allowed.
 */
#include "app/common/dorvaneservice.h"

#include "dorvane_build_revision.h"
#include "ylog/ylog.h"

namespace kvo {

namespace {

const char kTopic[] = "DORVANESRV";
// Goes to YLOG_WRITE in the place of the format text, so it must hold no percent sign.
const char kRule[] = "----------------------------------------";

}  // namespace

DorvaneServiceController* DorvaneServiceController::_instance = nullptr;

DorvaneServiceController* DorvaneServiceController::instance() { return _instance; }

DorvaneServiceController* DorvaneServiceController::create_instance(int port, int conns,
                                                                    int threads,
                                                                    int threadQueueSize,
                                                                    int queueTimeout) {
  return create_instance(
      DorvaneLightServerConfig{port, conns, threads, threadQueueSize, queueTimeout});
}

DorvaneServiceController* DorvaneServiceController::create_instance(
    const DorvaneLightServerConfig& settings) {
  // The handle decides, not the mere existence of a controller: after a successful destroy() it is
  // null again and a new instance may take over.
  if (_instance != nullptr && _instance->g_Server != nullptr) return nullptr;
  DorvaneServiceController* const created = new DorvaneServiceController(settings);
  // The link must be set before _instance is overwritten, or the old pointer would be lost. For
  // the first controller it is null, which ends the chain.
  created->replaced = _instance;
  _instance = created;
  return _instance;
}

DorvaneServiceController::DorvaneServiceController()
    : DorvaneServiceController(kDefaultServerConfig) {}

DorvaneServiceController::DorvaneServiceController(int port, int connections, int threads,
                                                   int threadQueueSize, int queueTimeout)
    : DorvaneServiceController(
          DorvaneLightServerConfig{port, connections, threads, threadQueueSize, queueTimeout}) {}

// Every other constructor delegates here. In settings(settings) the outer name is the member and
// the inner one the parameter.
DorvaneServiceController::DorvaneServiceController(const DorvaneLightServerConfig& settings)
    : settings(settings), g_Server(nullptr) {}

DorvaneServiceController::~DorvaneServiceController() {}

int DorvaneServiceController::create() {
  if (g_Server != nullptr) return -1;
  // Logging comes before the library call, so a failed start still leaves the version and the
  // settings in the log.
  printDorvaneInfo();
  printConfigs();
  // The library takes what it needs during the call; the record stays ours.
  DorvaneLightServerConfig config = settings;
  g_Server = dorvaneLightServer_create(&config);
  // After a failure g_Server is null, so create() can be called again on the same controller.
  return g_Server != nullptr ? 0 : -1;
}

int DorvaneServiceController::destroy() {
  if (g_Server == nullptr) return -1;
  // When the library refuses, the handle is kept: destroy() can be tried again, while create() and
  // create_instance() go on refusing.
  if (dorvaneLightServer_destroy(g_Server) != DORVANE_LIGHT_SUCCESS) return -1;
  g_Server = nullptr;
  return 0;
}

int DorvaneServiceController::printDorvaneInfo() {
  int major = 0;
  int minor = 0;
  int release = 0;
  YLOG_WRITE(kTopic, 0, YLogConfig::INFO, kRule);
  YLOG_WRITE(kTopic, 0, YLogConfig::INFO, "Dorvane Light Info");
  dorvaneLight_getVersion(&major, &minor, &release);
  YLOG_WRITE(kTopic, 0, YLogConfig::INFO, "\tDorvane Version: %d.%d.%d", major, minor, release);
  YLOG_WRITE(kTopic, 0, YLogConfig::INFO, "\tDorvane BuildInfo: %s", dorvaneLight_getBuildSHA1());
  YLOG_WRITE(kTopic, 0, YLogConfig::INFO, kRule);
  return 0;
}

void DorvaneServiceController::printConfigs() {
  YLOG_WRITE(kTopic, 0, YLogConfig::INFO, kRule);
  YLOG_WRITE(kTopic, 0, YLogConfig::INFO, "Dorvane Service");
  YLOG_WRITE(kTopic, 0, YLogConfig::INFO, "\tBUILD           :%s", DORVANE_BUILD_REVISION);
  YLOG_WRITE(kTopic, 0, YLogConfig::INFO, "\tconnections     : %d", settings.conns);
  YLOG_WRITE(kTopic, 0, YLogConfig::INFO, "\tport            : %d", settings.port);
  YLOG_WRITE(kTopic, 0, YLogConfig::INFO, "\tthreads         : %d", settings.threads);
  YLOG_WRITE(kTopic, 0, YLogConfig::INFO, "\tthreadQueuesize : %d", settings.threadQueueSize);
  YLOG_WRITE(kTopic, 0, YLogConfig::INFO, "\tqueueTimeout    : %d", settings.queueTimeout);
  YLOG_WRITE(kTopic, 0, YLogConfig::INFO, kRule);
}

}  // namespace kvo
