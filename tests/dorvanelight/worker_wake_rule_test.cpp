// wakesWorker: when the worker pool wakes a sleeping worker. Each case says
// whether it wakes one, and in every case no queued job is left without a
// worker awake or woken to take it, while nobody is woken for nothing.
#include "worker_wake_rule.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

namespace {

using dorvanelight::wakesWorker;
using dorvanelight::WorkerCounts;

struct WakeCase {
  const char* name;
  WorkerCounts counts;
  bool wakes;
};

// With the worker the rule wakes counted in: a worker is woken only for a
// job and only while one sleeps un-woken, and every job beyond those the
// woken workers take wakes one more while there is one to wake (busy
// workers hold theirs for a work time).
void expectNoJobLeftAlone(const WorkerCounts& c, bool wakes) {
  EXPECT_TRUE(!wakes || (c.queued > 0 && c.sleeping > c.woken));
  EXPECT_TRUE(c.queued <= c.woken || c.sleeping <= c.woken || wakes);
}

TEST(WorkerWakeRuleTest, WakesAWorkerOnlyForAJobNoAwakeWorkerWillTakeSoon) {
  const WakeCase cases[] = {
      {"all asleep, one job", {4, 0, 1}, true},
      {"one woken for one job", {4, 1, 1}, false},
      {"a job beyond the woken one", {4, 1, 2}, true},
      {"busy workers do not take it soon", {2, 0, 1}, true},
      {"every sleeper woken", {2, 2, 5}, false},
      {"nobody asleep", {0, 0, 3}, false},
      {"nothing queued", {4, 0, 0}, false},
  };
  for (const WakeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const bool wakes = wakesWorker(c.counts);
    EXPECT_EQ(wakes, c.wakes);
    expectNoJobLeftAlone(c.counts, wakes);
  }
}

// The same promise in every state of a small pool.
TEST(WorkerWakeRuleTest, LeavesNoJobAloneInAnyStateOfASmallPool) {
  for (size_t sleeping = 0; sleeping <= 4; ++sleeping)
    for (size_t woken = 0; woken <= sleeping; ++woken)
      for (size_t queued = 0; queued <= 6; ++queued) {
        const WorkerCounts counts{sleeping, woken, queued};
        SCOPED_TRACE(std::to_string(sleeping) + " asleep, " + std::to_string(woken) + " woken, " +
                     std::to_string(queued) + " queued");
        expectNoJobLeftAlone(counts, wakesWorker(counts));
      }
}

}  // namespace
