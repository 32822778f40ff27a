#include "time_limits.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace dorvanelight {

namespace {

// The value of variable when it is a decimal number from minimum to maximum,
// otherwise fallback. Only create reads the environment, on the caller's
// thread, as the header asks.
int numberFrom(const char* variable, int minimum, int fallback, int maximum = INT_MAX) {
  const char* text = std::getenv(variable);  // NOLINT(concurrency-mt-unsafe)
  if (text == nullptr || *text < '0' || *text > '9') return fallback;
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || value < minimum || value > maximum) return fallback;
  return static_cast<int>(value);
}

}  // namespace

TimeLimits timeLimitsFromEnvironment() {
  TimeLimits limits;
  limits.idleMs = numberFrom("DORVANE_LIGHT_IDLE_MS", 1, limits.idleMs);
  limits.sendMs = numberFrom("DORVANE_LIGHT_SEND_MS", 1, limits.sendMs);
  limits.drainMs = numberFrom("DORVANE_LIGHT_DRAIN_MS", 0, limits.drainMs);
  return limits;
}

Tuning tuningFromEnvironment() {
  Tuning tuning;
  tuning.workMs = numberFrom("DORVANE_LIGHT_WORK_MS", 0, tuning.workMs);
  tuning.loops = numberFrom("DORVANE_LIGHT_LOOPS", 1, tuning.loops, Tuning::kMaxLoops);
  return tuning;
}

}  // namespace dorvanelight
