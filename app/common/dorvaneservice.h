// DorvaneServiceController: the daemon's one owner of the recognition server.
// It holds the five server settings unchanged, logs the library's and its own
// build identification with the settings, and creates and destroys the server
// through the recognition library. The single instance lives on the heap until
// the process ends; it owns the server handle from create() until destroy().
// All calls run on the main thread.
#pragma once

#include "dorvane_light_api_server.h"

namespace kvo {

class DorvaneServiceController {
 public:
  // The instance made by create_instance(); null before.
  static DorvaneServiceController* instance();
  // Makes the instance with the given settings, port first.
  static DorvaneServiceController* create_instance(int port, int conns, int threads,
                                                   int threadQueueSize, int queueTimeout);

  DorvaneServiceController();
  DorvaneServiceController(int port, int connections, int threads, int threadQueueSize,
                           int queueTimeout);
  // Releases nothing; a created server keeps running.
  ~DorvaneServiceController();
  DorvaneServiceController(const DorvaneServiceController&) = delete;
  DorvaneServiceController& operator=(const DorvaneServiceController&) = delete;

  // Logs both blocks, then creates the server: 0 when it runs, -1 otherwise.
  int create();
  // Hands the server back to the library: 0 when it was destroyed, -1 otherwise.
  int destroy();

 private:
  void printConfigs();
  int printDorvaneInfo();

  int port;
  int connections;
  int threads;
  int threadQueueSize;
  int queueTimeout;
  DorvaneLightServer* g_Server;

  static DorvaneServiceController* _instance;
};

}  // namespace kvo
