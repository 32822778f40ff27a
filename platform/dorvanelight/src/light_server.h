// LightServer: the stand-in recognition server. start() listens on the port
// and starts an acceptor, a poller and `threads` workers. Workers serve
// requests, not connections: a worker takes one connection whose complete
// request waits in the queue, answers that one request and gives the
// connection back, so that every admitted client is served in turn.
//
// Who holds a connection (Connection::State):
//   - the acceptor admits at most `conns` connections ("BUSY" beyond that,
//     and once the process has run out of descriptors) and hands each one
//     to the poller;
//   - the poller reads until a request is complete, then queues the
//     connection; one that finds the queue (`threadQueueSize`) full waits for
//     room up to `queueTimeout` ms on its own deadline, then the poller
//     answers "BUSY" and closes it;
//   - a worker answers one request; the rest of a reply that the socket does
//     not take at once goes back to the poller, which sends it;
//   - the poller ends connections that run out of a time limit (TimeLimits)
//     and lets a closing connection linger, so that its last reply is read.
// No thread ever blocks on a client. The destructor drains: it closes the
// listening socket at once, answers the requests its clients have sent and
// sends their replies, closing each connection once its input has run dry,
// for at most the drain limit; then it stops every thread, joins them and
// closes what is left. Create and destroy a server on one thread; its own threads never
// call out of the library.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "connection.h"
#include "dorvane_light_api_server.h"
#include "event_poller.h"
#include "socket_io.h"
#include "time_limits.h"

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
  void drain();
  void stopAccepting();
  void stop();

  // The acceptor thread.
  void acceptLoop();
  void admit(int fd);
  bool refuseWithSpare();

  // The poller thread.
  void pollLoop();
  void statesOf(const std::vector<void*>& ready,
                std::vector<std::pair<Connection*, State>>& events);
  void readRequest(Connection& connection, std::vector<Connection*>& complete);
  void sendRest(Connection& connection);
  void drainLingering(Connection& connection);
  int queueAndExpire(const std::vector<Connection*>& complete);

  // The worker threads.
  void workerLoop();
  Connection* firstRequest();
  Connection* nextRequest(Connection* answered);
  Connection* takeRequestLocked(std::unique_lock<std::mutex>& lock);
  void watchQueueBriefly() const;
  bool answer(Connection& connection);

  // The thread that holds the connection.
  bool sendOrClose(Connection& connection);
  int release(Connection& connection);
  void closeConnection(Connection& connection);
  void watch(Connection& connection, uint32_t events);

  // With mutex_ held.
  uint32_t moveOnLocked(Connection& connection);
  bool scheduleLocked(Connection& connection);
  void queueLocked(Connection& connection);
  bool queueHasRoomLocked() const;
  bool admitWaitersLocked();
  void endDueLocked(std::vector<Connection*>& refused);
  int msUntilNextDeadlineLocked();
  void enterLocked(Connection& connection, State state, std::optional<Clock::time_point> deadline);
  void clearDeadlineLocked(Connection& connection);

  const DorvaneLightServerConfig settings_;
  const TimeLimits limits_;
  int listenFd_ = -1;
  int spareFd_ = -1;  // see openSpareDescriptor; the acceptor's
  StopSignal stop_;
  StopSignal acceptStop_;  // ends the acceptor, before the others stop
  EventPoller poller_{stop_};

  std::mutex mutex_;
  std::condition_variable queued_;      // a connection was queued, or stopping
  std::condition_variable drained_;     // the last connection closed while draining
  std::atomic<size_t> queueLength_{0};  // queue_.size(), to watch without the lock
  // Every admitted connection by its socket; guarded by mutex_.
  std::unordered_map<int, std::unique_ptr<Connection>> connections_;
  std::deque<Connection*> queue_;    // QUEUED, oldest first; guarded by mutex_
  std::deque<Connection*> waiting_;  // WAITING, oldest first; guarded by mutex_
  Deadlines deadlines_;              // guarded by mutex_
  int idleWorkers_;                  // workers not answering a request; guarded by mutex_
  // When the poller's present wait ends (min while it is awake); a deadline
  // before it wakes the poller. Guarded by mutex_.
  Clock::time_point pollerWakesAt_ = Clock::time_point::min();
  bool draining_ = false;  // the last connection to close wakes drain(); guarded by mutex_
  bool stopping_ = false;  // guarded by mutex_

  std::thread acceptor_;
  std::thread pollerThread_;
  std::vector<std::thread> workers_;
};

}  // namespace dorvanelight
