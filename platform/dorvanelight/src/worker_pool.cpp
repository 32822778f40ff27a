#include "worker_pool.h"

#include <chrono>
#include <new>
#include <system_error>
#include <utility>

#include "worker_wake_rule.h"

namespace dorvanelight {

namespace {

// Pause before a worker tries again to hand in an answer it had no memory for.
constexpr int kAnswerRetryMs = 10;

}  // namespace

WorkerPool::WorkerPool(const DorvaneLightServerConfig& settings, int workMs)
    : settings_(settings), workMs_(workMs) {}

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
      for (Job& job : jobs) {
        if (waiting_.empty() && hasRoomLocked()) {
          jobs_.push_back({job.replyInbox, job.connection, std::move(job.request)});
          ++held_;
          tickets.push_back(kQueued);
        } else {
          waiting_.emplace(nextTicket_,
                           Job{job.replyInbox, job.connection, std::move(job.request)});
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

// A job's work is done: its room goes to the request that has waited
// longest. The worker that finished takes the next job itself once it has
// posted the reply, so nobody is woken.
// Without memory to queue it, the job stays in line, where its deadline
// finds it.
void WorkerPool::finishLocked() {
  --held_;
  if (waiting_.empty() || !hasRoomLocked()) return;
  try {
    jobs_.push_back(std::move(waiting_.begin()->second));
  } catch (const std::bad_alloc&) {
    return;
  }
  waiting_.erase(waiting_.begin());
  ++held_;
}

// Counts the worker woken, when the rule wakes one.
bool WorkerPool::wakeNeededLocked() {
  const bool wake = wakesWorker(
      {static_cast<size_t>(settings_.threads), sleeping_, woken_, jobs_.size(), workMs_ > 0});
  if (wake) ++woken_;
  return wake;
}

void WorkerPool::work() {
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
    // The time a request takes; stop cuts it short.
    if (workMs_ > 0 &&
        stopping_.wait_for(lock, std::chrono::milliseconds(workMs_), [&] { return stopped_; }))
      return;
    // The room goes to the next request before the reply goes out: a client
    // that has its reply finds the room its request left.
    finishLocked();
    lock.unlock();
    answer(job);
    lock.lock();
  }
}

// The loop waits for an answer to every job: without memory for the reply,
// it is "BUSY", whose text needs none, posted until the inbox has room for
// it or the pool stops.
void WorkerPool::answer(Job& job) {
  try {
    job.replyInbox->postReply(job.connection, replyTo(job.request, settings_));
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
