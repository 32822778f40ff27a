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

// With the worker the rule wakes counted in: at least one worker comes for
// the queue when it holds a job, and a worker is woken only for a job and
// only while one sleeps un-woken. With a work time, every job beyond those
// the woken workers take wakes one more while there is one to wake.
void expectNoJobLeftAlone(const WorkerCounts& c, bool wakes) {
  const size_t running = c.threads - c.sleeping;
  const size_t woken = c.woken + (wakes ? 1 : 0);
  EXPECT_TRUE(c.queued == 0 || running + woken >= 1);
  EXPECT_TRUE(!wakes || (c.queued > 0 && c.sleeping > c.woken));
  EXPECT_TRUE(!c.workTime || c.queued <= c.woken || c.sleeping <= c.woken || wakes);
}

TEST(WorkerWakeRuleTest, WakesAWorkerOnlyForAJobNoAwakeWorkerWillTakeSoon) {
  const WakeCase cases[] = {
      // Without a work time.
      {"all asleep, one job", {4, 4, 0, 1, false}, true},
      {"all asleep, one already woken", {4, 4, 1, 3, false}, false},
      {"one awake takes the next job itself", {4, 3, 0, 5, false}, false},
      {"nothing queued", {4, 4, 0, 0, false}, false},
      {"nobody asleep", {4, 0, 0, 9, false}, false},
      {"the only worker asleep", {1, 1, 0, 1, false}, true},
      {"the only worker woken", {1, 1, 1, 2, false}, false},
      // With a work time.
      {"work time, all asleep, one job", {4, 4, 0, 1, true}, true},
      {"work time, one woken for one job", {4, 4, 1, 1, true}, false},
      {"work time, a job beyond the woken one", {4, 4, 1, 2, true}, true},
      {"work time, busy workers do not take it soon", {4, 2, 0, 1, true}, true},
      {"work time, every sleeper woken", {4, 2, 2, 5, true}, false},
      {"work time, nobody asleep", {4, 0, 0, 3, true}, false},
      {"work time, nothing queued", {4, 4, 0, 0, true}, false},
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
  for (bool workTime : {false, true})
    for (size_t threads = 1; threads <= 4; ++threads)
      for (size_t sleeping = 0; sleeping <= threads; ++sleeping)
        for (size_t woken = 0; woken <= sleeping; ++woken)
          for (size_t queued = 0; queued <= 6; ++queued) {
            const WorkerCounts counts{threads, sleeping, woken, queued, workTime};
            SCOPED_TRACE(std::to_string(threads) + " threads, " + std::to_string(sleeping) +
                         " asleep, " + std::to_string(woken) + " woken, " + std::to_string(queued) +
                         " queued" + (workTime ? ", work time" : ""));
            expectNoJobLeftAlone(counts, wakesWorker(counts));
          }
}

}  // namespace
