// The rule by which the worker pool wakes a sleeping worker, as a function
// of what the pool counts under its lock. Pure; any thread may call it.
#pragma once

#include <cstddef>

namespace dorvanelight {

struct WorkerCounts {
  size_t sleeping;  // workers waiting for a job (the woken ones included)
  size_t woken;     // of the sleeping, woken and not up yet
  size_t queued;    // jobs in the queue, not taken by any worker
};

// Whether one more sleeping worker is to be woken for the queued jobs. Each
// job holds its worker for a work time, so busy workers will not take a
// queued job soon: each job beyond those the woken workers will take wakes
// one more (and each worker woken asks again once it has its job, so one
// call wakes at most one).
constexpr bool wakesWorker(const WorkerCounts& counts) {
  return counts.sleeping > counts.woken && counts.queued > counts.woken;
}

}  // namespace dorvanelight
