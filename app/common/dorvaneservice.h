// DorvaneServiceController: the daemon's one owner of the recognition server.
// It holds the server settings unchanged, as the library's settings record,
// logs the library's and its own build identification with the settings, and
// creates and destroys the server through the recognition library. The
// instance lives on the heap until the process ends (a new one replaces it
// only while it holds no running server); it owns the server handle from
// create() until destroy(). One thread at a time calls it: the
// start-up on the main thread, later the daemon's stop.
#pragma once

#include "dorvane_light_api_server.h"

namespace kvo {

// The built-in settings: port 51000, 1 connection, 1 thread, queue size 10,
// time-out 0. Every reading of settings starts from these.
inline constexpr DorvaneLightServerConfig kDefaultServerConfig{51000, 1, 1, 10, 0};

class DorvaneServiceController {
 public:
  // The instance made by create_instance(); null before.
  static DorvaneServiceController* instance();
  // Makes a new instance with the given settings, port first, and returns
  // it. The controller it replaces is kept, never freed, so a caller's
  // pointer to it stays valid. Null while the current instance holds a
  // running server: that instance stays, so its server stays reachable.
  static DorvaneServiceController* create_instance(int port, int conns, int threads,
                                                   int threadQueueSize, int queueTimeout);
  static DorvaneServiceController* create_instance(const DorvaneLightServerConfig& settings);

  DorvaneServiceController();
  DorvaneServiceController(int port, int connections, int threads, int threadQueueSize,
                           int queueTimeout);
  explicit DorvaneServiceController(const DorvaneLightServerConfig& settings);
  // Releases nothing; a created server keeps running.
  ~DorvaneServiceController();
  DorvaneServiceController(const DorvaneServiceController&) = delete;
  DorvaneServiceController& operator=(const DorvaneServiceController&) = delete;

  // Logs both blocks, then creates the server: 0 when it runs, -1 otherwise.
  // While a server runs, -1 at once: nothing is logged and that server stays.
  int create();
  // Hands the server back to the library, which drains it: 0 when it was
  // destroyed, -1 otherwise. Without a server (never created, or destroyed
  // already) -1 and the library is not called.
  int destroy();

 private:
  void printConfigs();
  int printDorvaneInfo();

  DorvaneLightServerConfig settings;
  DorvaneLightServer* g_Server;
  // The controller that was the instance before this one: through this
  // chain every controller create_instance made stays reachable.
  DorvaneServiceController* replaced = nullptr;

  static DorvaneServiceController* _instance;
};

}  // namespace kvo
