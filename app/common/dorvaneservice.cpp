#include "app/common/dorvaneservice.h"

#include "dorvane_build_revision.h"
#include "ylog/ylog.h"

namespace kvo {

namespace {

const char kTopic[] = "DORVANESRV";
const char kRule[] = "----------------------------------------";

}  // namespace

DorvaneServiceController* DorvaneServiceController::_instance = nullptr;

DorvaneServiceController* DorvaneServiceController::instance() { return _instance; }

DorvaneServiceController* DorvaneServiceController::create_instance(int port, int conns,
                                                                    int threads,
                                                                    int threadQueueSize,
                                                                    int queueTimeout) {
  _instance = new DorvaneServiceController(port, conns, threads, threadQueueSize, queueTimeout);
  return _instance;
}

DorvaneServiceController::DorvaneServiceController()
    : DorvaneServiceController(51000, 1, 1, 10, 0) {}

DorvaneServiceController::DorvaneServiceController(int port, int connections, int threads,
                                                   int threadQueueSize, int queueTimeout)
    : port(port),
      connections(connections),
      threads(threads),
      threadQueueSize(threadQueueSize),
      queueTimeout(queueTimeout),
      g_Server(nullptr) {}

DorvaneServiceController::~DorvaneServiceController() {}

int DorvaneServiceController::create() {
  printDorvaneInfo();
  printConfigs();
  DorvaneLightServerConfig config;
  config.port = port;
  config.conns = connections;
  config.threads = threads;
  config.threadQueueSize = threadQueueSize;
  config.queueTimeout = queueTimeout;
  g_Server = dorvaneLightServer_create(&config);
  return g_Server != nullptr ? 0 : -1;
}

int DorvaneServiceController::destroy() {
  return dorvaneLightServer_destroy(g_Server) == DORVANE_LIGHT_SUCCESS ? 0 : -1;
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
  YLOG_WRITE(kTopic, 0, YLogConfig::INFO, "\tconnections     : %d", connections);
  YLOG_WRITE(kTopic, 0, YLogConfig::INFO, "\tport            : %d", port);
  YLOG_WRITE(kTopic, 0, YLogConfig::INFO, "\tthreads         : %d", threads);
  YLOG_WRITE(kTopic, 0, YLogConfig::INFO, "\tthreadQueuesize : %d", threadQueueSize);
  YLOG_WRITE(kTopic, 0, YLogConfig::INFO, "\tqueueTimeout    : %d", queueTimeout);
  YLOG_WRITE(kTopic, 0, YLogConfig::INFO, kRule);
}

}  // namespace kvo
