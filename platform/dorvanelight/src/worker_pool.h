// WorkerPool: the stand-in server's worker threads and their queue, shared by
// the server's connection loops, for requests that take a work time (without
// one, the loops answer themselves). A loop submits a job: the requests a
// connection has pipelined, its id and the loop's inbox. A worker takes the
// oldest job, holds it for the work time of each request, answers them and
// posts their replies together to that inbox.
// The pool holds at most `threads` + `threadQueueSize` jobs, queued or
// being answered; beyond that a job waits in line and enters the queue,
// oldest first, as soon as a worker finishes one. Workers never see a
// socket. submit and withdraw may be called from any loop, once a turn for
// all its jobs; start and stop belong to the thread that creates and
// destroys the server.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dorvane_light_api_server.h"
#include "loop_inbox.h"

namespace dorvanelight {

class WorkerPool {
 public:
  using Clock = std::chrono::steady_clock;

  struct Job {
    LoopInbox* replyInbox;  // of the loop that owns the connection
    uint64_t connection;
    std::vector<std::string> requests;  // answered in order
    Clock::time_point queuedAt;         // set by the pool: when it entered the queue
  };
  // A job's place in the waiting line; kQueued when it went to the queue.
  using Ticket = uint64_t;
  static constexpr Ticket kQueued = 0;

  WorkerPool(const DorvaneLightServerConfig& settings, int workMs);
  ~WorkerPool() { stop(); }
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Empty once the settings' threads run, otherwise why not.
  std::string start();
  // Moves each of jobs, oldest first, into the queue while there is room
  // and nobody waits for it (kQueued), otherwise to the end of the waiting
  // line. tickets gets what became of each job, in their order.
  void submit(std::vector<Job>& jobs, std::vector<Ticket>& tickets);
  // Takes a waiting job out of the line: true when it was still there,
  // false when it has entered the queue meanwhile (its reply will come).
  bool withdraw(Ticket ticket);
  // Cuts the work time short, drops the jobs not answered yet and joins the
  // workers.
  void stop();

 private:
  void work();
  Reply answer(const Job& job, size_t& answered) const;
  void deliver(const Job& job, Reply reply);
  bool hasRoomLocked() const;
  void finishLocked(Clock::time_point roomAt);
  bool wakeNeededLocked();

  const DorvaneLightServerConfig settings_;
  const std::chrono::milliseconds workTime_;  // of each request
  std::mutex mutex_;
  std::condition_variable jobQueued_;  // a job was queued, or stopping
  std::condition_variable stopping_;   // ends the work time early
  std::deque<Job> jobs_;               // oldest first; guarded by mutex_
  std::map<Ticket, Job> waiting_;      // in order of arrival; guarded by mutex_
  Ticket nextTicket_ = kQueued + 1;    // guarded by mutex_
  size_t held_ = 0;                    // jobs queued or being answered; guarded by mutex_
  size_t sleeping_ = 0;                // workers waiting for a job; guarded by mutex_
  size_t woken_ = 0;                   // of them, woken and not up yet; guarded by mutex_
  bool stopped_ = false;               // guarded by mutex_
  std::vector<std::thread> threads_;
};

}  // namespace dorvanelight
