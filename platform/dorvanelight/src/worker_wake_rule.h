// The rule by which the worker pool wakes a sleeping worker, as a function
// of what the pool counts under its lock. Pure; any thread may call it.
#pragma once

#include <cstddef>

namespace dorvanelight {

struct WorkerCounts {
  size_t threads;   // the pool's workers
  size_t sleeping;  // of them, waiting for a job (the woken ones included)
  size_t woken;     // of the sleeping, woken and not up yet
  size_t queued;    // jobs in the queue, not taken by any worker
  bool workTime;    // each job holds its worker for a work time
};

// Whether one more sleeping worker is to be woken for the queued jobs. Only
// for a job that the workers awake will not take soon: under load, busy
// workers take the next job without anybody waking them. With a work time,
// each job beyond those the woken workers will take wakes one more (and each
// worker woken asks again once it has its job, so one call wakes at most
// one). Without a work time, a job is answered sooner than a second worker
// could wake up, so one is woken only when none is awake.
constexpr bool wakesWorker(const WorkerCounts& counts) {
  if (counts.sleeping <= counts.woken || counts.queued == 0) return false;
  if (counts.workTime) return counts.queued > counts.woken;
  const size_t awake = counts.threads - counts.sleeping + counts.woken;
  return awake == 0;
}

}  // namespace dorvanelight
