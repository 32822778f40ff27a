#include "worker_pool.h"

#include <sys/prctl.h>

#include <algorithm>
#include <new>
#include <system_error>
#include <utility>

#include "worker_wake_rule.h"

namespace dorvanelight {

namespace {

// Pause before a worker tries again to hand in an answer it had no memory for.
constexpr int kAnswerRetryMs = 10;
// How late a worker's timed wait may end, in nanoseconds: the work time ends
// on its due time, not the system's default 50 us later.
constexpr unsigned long kTimerSlackNs = 1000;

}  // namespace

WorkerPool::WorkerPool(const DorvaneLightServerConfig& settings, int workMs)
    : settings_(settings), workTime_(workMs) {}

std::string WorkerPool::start() {
  try {
    threads_.reserve(static_cast<size_t>(settings_.threads));
    for (int i = 0; i < settings_.threads; ++i) threads_.emplace_back([this] { work(); });
  } catch (const std::system_error& e) {
    return "cannot start the server's threads: " + e.code().message();
  }
  return "";
}

// Without memory for a job, it and the jobs after it get no ticket.
void WorkerPool::submit(std::vector<Job>& jobs, std::vector<Ticket>& tickets) {
  tickets.clear();
  bool wake;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    try {
      tickets.reserve(jobs.size());
      const Clock::time_point now = Clock::now();
      for (Job& job : jobs) {
        if (waiting_.empty() && hasRoomLocked()) {
          job.queuedAt = now;
          jobs_.push_back(std::move(job));
          ++held_;
          tickets.push_back(kQueued);
        } else {
          waiting_.emplace(nextTicket_, std::move(job));
          tickets.push_back(nextTicket_++);
        }
      }
    } catch (const std::bad_alloc&) {
    }
    wake = wakeNeededLocked();
  }
  if (wake) jobQueued_.notify_one();
}

bool WorkerPool::withdraw(Ticket ticket) {
  std::lock_guard<std::mutex> lock(mutex_);
  return waiting_.erase(ticket) != 0;
}

void WorkerPool::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
  }
  jobQueued_.notify_all();
  stopping_.notify_all();
  for (std::thread& thread : threads_)
    if (thread.joinable()) thread.join();
}

bool WorkerPool::hasRoomLocked() const {
  return held_ <
         static_cast<size_t>(settings_.threads) + static_cast<size_t>(settings_.threadQueueSize);
}

// A job's work is done: its room goes to the job that has waited longest,
// which enters the queue at roomAt. The worker that finished takes the next
// job itself once it has posted the reply, so nobody is woken.
// Without memory to queue it, the job stays in line, where its deadline
// finds it.
void WorkerPool::finishLocked(Clock::time_point roomAt) {
  --held_;
  if (waiting_.empty() || !hasRoomLocked()) return;
  Job& next = waiting_.begin()->second;
  next.queuedAt = roomAt;
  try {
    jobs_.push_back(std::move(next));
  } catch (const std::bad_alloc&) {
    return;
  }
  waiting_.erase(waiting_.begin());
  ++held_;
}

// Counts the worker woken, when the rule wakes one.
bool WorkerPool::wakeNeededLocked() {
  const bool wake = wakesWorker({sleeping_, woken_, jobs_.size()});
  if (wake) ++woken_;
  return wake;
}

// Each request answered holds the worker for the work time. The time runs
// from when both the job and the worker were there, on absolute due times:
// what a worker spends between two jobs does not add up from job to job.
void WorkerPool::work() {
  prctl(PR_SET_TIMERSLACK, kTimerSlackNs, 0, 0, 0);
  Clock::time_point freeSince;  // when this worker's last work time ended
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    while (!stopped_ && jobs_.empty()) {
      ++sleeping_;
      jobQueued_.wait(lock);
      --sleeping_;
      if (woken_ > 0) --woken_;
    }
    if (stopped_) return;
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    if (wakeNeededLocked()) jobQueued_.notify_one();
    lock.unlock();
    size_t answered = 0;
    Reply reply = answer(job, answered);
    lock.lock();
    const Clock::time_point due =
        std::max(freeSince, job.queuedAt) + workTime_ * static_cast<int64_t>(answered);
    // stop cuts the work time short.
    if (stopping_.wait_until(lock, due, [&] { return stopped_; })) return;
    freeSince = due;
    // The room goes to the next job before the reply goes out: a client
    // that has its reply finds the room its request left.
    finishLocked(due);
    lock.unlock();
    deliver(job, std::move(reply));
    lock.lock();
  }
}

// The replies to the job's requests, and how many it answered; without
// memory for them, "BUSY", whose text needs none.
Reply WorkerPool::answer(const Job& job, size_t& answered) const {
  try {
    Reply reply;
    answered = answerInOrder(job.requests, settings_, reply);
    return reply;
  } catch (const std::bad_alloc&) {
    answered = 1;
    return Reply{kBusyReply, true};
  }
}

// The loop waits for an answer to every job: without memory to post the
// replies, "BUSY" is posted until the inbox has room for it or the pool
// stops.
void WorkerPool::deliver(const Job& job, Reply reply) {
  try {
    job.replyInbox->postReply(job.connection, std::move(reply));
    return;
  } catch (const std::bad_alloc&) {
  }
  for (;;) {
    try {
      job.replyInbox->postReply(job.connection, Reply{kBusyReply, true});
      return;
    } catch (const std::bad_alloc&) {
    }
    std::unique_lock<std::mutex> lock(mutex_);
    if (stopping_.wait_for(lock, std::chrono::milliseconds(kAnswerRetryMs),
                           [&] { return stopped_; }))
      return;
  }
}

}  // namespace dorvanelight
