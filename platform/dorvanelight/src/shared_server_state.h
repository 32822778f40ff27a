// SharedServerState: what the connection loops of one server share: its
// settings, its time limits and work time, the worker pool and the drain. The server
// (LightServer) owns it; its loops and its acceptor hold references to it.
#pragma once

#include "dorvane_light_api_server.h"
#include "drain.h"
#include "time_limits.h"
#include "worker_pool.h"

namespace dorvanelight {

struct SharedServerState {
  SharedServerState(const DorvaneLightServerConfig& config, const TimeLimits& timeLimits,
                    int workTimeMs)
      : settings(config), limits(timeLimits), workMs(workTimeMs), workers(config, workTimeMs) {}

  const DorvaneLightServerConfig settings;
  const TimeLimits limits;
  const int workMs;  // each request takes; 0: none, the loops answer themselves
  WorkerPool workers;
  Drain drain;
};

}  // namespace dorvanelight
