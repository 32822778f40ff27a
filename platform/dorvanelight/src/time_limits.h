// The stand-in server's fixed time limits, and its tuning: the time each
// request takes and how many connection loops it runs. The defaults are the
// documented limits; the environment variables DORVANE_LIGHT_IDLE_MS,
// DORVANE_LIGHT_SEND_MS, DORVANE_LIGHT_DRAIN_MS, DORVANE_LIGHT_WORK_MS and
// DORVANE_LIGHT_LOOPS replace them for the servers created afterwards (tests
// shorten the limits; a work time lets one see the queue fill up; a number
// of loops tests several on any machine).
#pragma once

namespace dorvanelight {

struct TimeLimits {
  static constexpr int kIdleMs = 30000;
  static constexpr int kSendMs = 10000;
  static constexpr int kDrainMs = 5000;

  int idleMs = kIdleMs;  // a connection without a complete request is closed
  int sendMs = kSendMs;  // a reply that cannot be sent in this time closes its connection
  // destroy answers the requests already received for at most this long (0: none)
  int drainMs = kDrainMs;
};

struct Tuning {
  static constexpr int kMaxLoops = 4;

  int workMs = 0;  // each request holds its worker this long before its reply
  int loops = 0;   // connection loops; 0: the server chooses from the processors
};

// The defaults with the environment's values applied. A value that is not a
// whole number in range (at least 1 for the idle and send limits, 0 for the
// drain limit and the work time, 1 to kMaxLoops loops) is ignored. They read
// the environment: call them where getenv is safe.
TimeLimits timeLimitsFromEnvironment();
Tuning tuningFromEnvironment();

}  // namespace dorvanelight
