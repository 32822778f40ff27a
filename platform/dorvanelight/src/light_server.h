// LightServer: the stand-in recognition server. start() listens on the port
// and starts its connection loops (ConnectionLoop, one of which owns the
// Acceptor) and `threads` workers (WorkerPool), which all the loops share. It
// owns the loops, their threads and the SharedServerState they share.
//
// stop() drains (the destructor does when stop() was not called): the
// listening socket is closed at once, every connection is shut for reading,
// its requests are still answered and it is closed once its input has run
// dry, for at most the drain limit; then every thread is stopped and joined
// and what is left is closed. Create, stop and destroy a server on one
// thread; its own threads never call out of the library.
#pragma once

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "connection_loop.h"
#include "dorvane_light_api_server.h"
#include "shared_server_state.h"
#include "time_limits.h"

namespace dorvanelight {

// What the drain limit cut: connections still open, and their requests
// that got no whole reply.
struct DrainCut {
  size_t connections = 0;
  size_t requests = 0;
};

class LightServer {
 public:
  // A serving server, or null with the reason in failure when the port
  // cannot be listened on or the threads cannot be started. The settings
  // must be in range.
  static std::unique_ptr<LightServer> start(const DorvaneLightServerConfig& settings,
                                            const TimeLimits& limits, const Tuning& tuning,
                                            std::string& failure);
  ~LightServer();
  // Drains and stops the server, once; what the drain limit cut.
  DrainCut stop();
  LightServer(const LightServer&) = delete;
  LightServer& operator=(const LightServer&) = delete;

 private:
  LightServer(const DorvaneLightServerConfig& settings, const TimeLimits& limits,
              const Tuning& tuning);
  // Empty once listening and serving, otherwise why not.
  std::string listenAndStartThreads(size_t loops);
  // Asks the loops to drain and waits for the end (true), or the drain limit.
  bool drain();

  SharedServerState shared_;
  std::vector<std::unique_ptr<ConnectionLoop>> loops_;
  std::vector<std::thread> loopThreads_;
  bool stopped_ = false;
};

}  // namespace dorvanelight
