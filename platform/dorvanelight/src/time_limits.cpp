#include "time_limits.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace dorvanelight {

namespace {

// The value of variable when it is a decimal number from minimum to INT_MAX,
// otherwise fallback. Only create reads the environment, on the caller's
// thread, as the header asks.
int millisecondsFrom(const char* variable, int minimum, int fallback) {
  const char* text = std::getenv(variable);  // NOLINT(concurrency-mt-unsafe)
  if (text == nullptr || *text < '0' || *text > '9') return fallback;
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || value < minimum || value > INT_MAX) return fallback;
  return static_cast<int>(value);
}

}  // namespace

TimeLimits timeLimitsFromEnvironment() {
  TimeLimits limits;
  limits.idleMs = millisecondsFrom("DORVANE_LIGHT_IDLE_MS", 1, limits.idleMs);
  limits.sendMs = millisecondsFrom("DORVANE_LIGHT_SEND_MS", 1, limits.sendMs);
  limits.drainMs = millisecondsFrom("DORVANE_LIGHT_DRAIN_MS", 0, limits.drainMs);
  limits.workMs = millisecondsFrom("DORVANE_LIGHT_WORK_MS", 0, limits.workMs);
  return limits;
}

}  // namespace dorvanelight
