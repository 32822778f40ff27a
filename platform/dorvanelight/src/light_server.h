// LightServer: the stand-in recognition server. start() listens on the port
// and starts one poller thread and `threads` workers (WorkerPool). The poller
// alone touches the sockets and the connections: it accepts (at most `conns`
// clients, "BUSY" beyond that and once the process has run out of
// descriptors), reads until a request is complete, hands the request line to
// the workers while the queue (`threadQueueSize` beyond the idle workers) has
// room, lets a client that finds it full wait up to `queueTimeout` ms and
// then answers "BUSY", sends each reply the workers hand back, and ends the
// connections that run out of a time limit (TimeLimits). A connection has one
// request with the workers at a time, so its replies keep their order.
//
// The destructor drains: the listening socket is closed at once, every
// connection is shut for reading, its requests are still answered and it is
// closed once its input has run dry, for at most the drain limit; then every
// thread is stopped and joined and what is left is closed. Create and destroy
// a server on one thread; its own threads never call out of the library.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "connection.h"
#include "dorvane_light_api_server.h"
#include "event_poller.h"
#include "light_protocol.h"
#include "time_limits.h"
#include "worker_pool.h"

namespace dorvanelight {

class LightServer {
 public:
  // A serving server, or null with the reason in failure when the port
  // cannot be listened on or the threads cannot be started. The settings
  // must be in range.
  static std::unique_ptr<LightServer> start(const DorvaneLightServerConfig& settings,
                                            const TimeLimits& limits, std::string& failure);
  ~LightServer();
  LightServer(const LightServer&) = delete;
  LightServer& operator=(const LightServer&) = delete;

 private:
  using State = Connection::State;

  LightServer(const DorvaneLightServerConfig& settings, const TimeLimits& limits);
  // Empty once listening and serving, otherwise why not.
  std::string listenAndStartThreads();
  // The destroying thread: asks the poller to drain and waits for the end.
  void drain();

  // Everything below runs on the poller thread.
  void pollLoop();
  void handle(const EventPoller::Event& event);
  void acceptClients();
  void admit(int fd);
  bool refuseWithSpare();
  void pauseAccepting();
  void resumeAcceptingWhenDue();

  void readRequest(Connection& connection);
  void schedule(Connection& connection);
  bool queueHasRoom() const;
  void submit(Connection& connection);
  void admitWaiters();
  void deliver(WorkerPool::Answer& answer);
  void startReply(Connection& connection, Reply reply);
  void sendReply(Connection& connection);
  void awaitNextRequest(Connection& connection);
  void linger(Connection& connection);

  void startDrain();
  void reportDrainedWhenEmpty();
  void expireDue();
  int msUntilNextDeadline() const;
  void enter(Connection& connection, State state, Clock::time_point deadline);
  void closeConnection(Connection& connection);
  void resetConnection(Connection& connection);
  void refuseBusy(Connection& connection);

  const DorvaneLightServerConfig settings_;
  const TimeLimits limits_;
  EventPoller poller_;
  WorkerPool workers_;
  std::thread pollerThread_;
  int listenFd_ = -1;
  int spareFd_ = -1;  // see openSpareDescriptor

  // Set by the destroying thread, read by the poller after a wake-up.
  std::atomic<bool> drainRequested_{false};
  std::atomic<bool> stopRequested_{false};
  // The poller says so once the last connection of a drain is gone.
  std::mutex drainMutex_;
  std::condition_variable drainedChanged_;
  bool drained_ = false;  // guarded by drainMutex_

  // The poller thread's own.
  std::unordered_map<uint64_t, std::unique_ptr<Connection>> connections_;
  std::set<std::pair<Clock::time_point, uint64_t>> deadlines_;  // of the connections
  std::deque<uint64_t> waiting_;                                // WAITING connections, oldest first
  std::vector<WorkerPool::Job> jobs_;  // this turn's requests for the workers
  size_t withWorkers_ = 0;             // requests counted to the workers, not answered yet
  uint64_t nextId_ = 1;
  bool draining_ = false;
  Clock::time_point acceptResumesAt_ = Clock::time_point::max();  // after running out
};

}  // namespace dorvanelight
