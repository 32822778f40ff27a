#include "worker_pool.h"

#include <chrono>
#include <system_error>
#include <utility>

namespace dorvanelight {

WorkerPool::WorkerPool(const DorvaneLightServerConfig& settings, int workMs, EventPoller& poller)
    : settings_(settings), workMs_(workMs), poller_(poller) {}

std::string WorkerPool::start() {
  try {
    threads_.reserve(static_cast<size_t>(settings_.threads));
    for (int i = 0; i < settings_.threads; ++i) threads_.emplace_back([this] { work(); });
  } catch (const std::system_error& e) {
    return "cannot start the server's threads: " + e.code().message();
  }
  return "";
}

void WorkerPool::submit(std::vector<Job>& jobs) {
  bool wake;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (Job& job : jobs) jobs_.push_back(std::move(job));
    wake = wakeNeededLocked();
  }
  jobs.clear();
  if (wake) jobQueued_.notify_one();
}

// A sleeping worker is woken only for a job that the workers already woken
// will not take: under load, busy workers take the next job without anybody
// waking them. Each worker woken wakes the next one if jobs are left, so the
// poller wakes at most one per turn.
bool WorkerPool::wakeNeededLocked() {
  const bool wake = sleeping_ > woken_ && jobs_.size() > woken_;
  if (wake) ++woken_;
  return wake;
}

void WorkerPool::takeAnswers(std::vector<Answer>& answers) {
  answers.clear();
  std::lock_guard<std::mutex> lock(answersMutex_);
  answers.swap(answers_);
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

// The poller takes the whole completion queue after each wake-up: only the
// first answer since then needs to wake it.
void WorkerPool::answer(Answer answer) {
  bool first;
  {
    std::lock_guard<std::mutex> lock(answersMutex_);
    answers_.push_back(std::move(answer));
    first = answers_.size() == 1;
  }
  if (first) poller_.wake();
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
    lock.unlock();
    answer({job.connection, replyTo(job.request, settings_)});
    lock.lock();
  }
}

}  // namespace dorvanelight
