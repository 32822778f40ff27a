// SharedServerState: what the connection loops of one server share: its
// settings, its time limits, the worker pool and the drain. The server
// (LightServer) owns it; its loops and its acceptor hold references to it.
#pragma once

#include "dorvane_light_api_server.h"
#include "drain.h"
#include "time_limits.h"
#include "worker_pool.h"

namespace dorvanelight {

struct SharedServerState {
  SharedServerState(const DorvaneLightServerConfig& config, const TimeLimits& timeLimits,
                    int workMs)
      : settings(config), limits(timeLimits), workers(config, workMs) {}

  const DorvaneLightServerConfig settings;
  const TimeLimits limits;
  WorkerPool workers;
  Drain drain;
};

}  // namespace dorvanelight
