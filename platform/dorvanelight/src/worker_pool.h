// WorkerPool: the stand-in server's worker threads. The poller thread hands
// in request lines, each with its connection's id; a worker takes the
// oldest, holds it for the work time, answers it and puts the reply in the
// completion queue, waking the poller when that queue was empty. Workers
// never see a socket. submit and takeAnswers are the poller's; start and
// stop belong to the thread that creates and destroys the server.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dorvane_light_api_server.h"
#include "event_poller.h"
#include "light_protocol.h"

namespace dorvanelight {

class WorkerPool {
 public:
  struct Job {
    uint64_t connection;
    std::string request;
  };
  struct Answer {
    uint64_t connection;
    Reply reply;
  };

  WorkerPool(const DorvaneLightServerConfig& settings, int workMs, EventPoller& poller);
  ~WorkerPool() { stop(); }
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Empty once the settings' threads run, otherwise why not.
  std::string start();
  // Queues the jobs, oldest first, and empties jobs.
  void submit(std::vector<Job>& jobs);
  // Moves the replies finished since the last call into answers.
  void takeAnswers(std::vector<Answer>& answers);
  // Cuts the work time short, drops the requests not answered yet and joins
  // the workers.
  void stop();

 private:
  void work();
  bool wakeNeededLocked();
  void answer(Answer answer);

  const DorvaneLightServerConfig settings_;
  const int workMs_;
  EventPoller& poller_;
  std::mutex mutex_;
  std::condition_variable jobQueued_;  // a job was queued, or stopping
  std::condition_variable stopping_;   // ends the work time early
  std::deque<Job> jobs_;               // oldest first; guarded by mutex_
  std::mutex answersMutex_;
  std::vector<Answer> answers_;  // the completion queue; guarded by answersMutex_
  size_t sleeping_ = 0;          // workers waiting for a job; guarded by mutex_
  size_t woken_ = 0;             // of them, woken and not up yet; guarded by mutex_
  bool stopped_ = false;         // guarded by mutex_
  std::vector<std::thread> threads_;
};

}  // namespace dorvanelight
