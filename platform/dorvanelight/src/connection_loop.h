// ConnectionLoop: one of the stand-in server's poller threads, with the
// connections it owns. It alone touches their sockets and changes their
// state: it reads until a connection has complete requests and takes up to
// kMaxBatch of them. Without a work time it answers them itself; with one it
// submits them as one job to the shared WorkerPool, lets a client whose job
// waits in line wait up to `queueTimeout` ms and then answers "BUSY", and
// sends the replies its inbox receives. A batch's replies leave together.
// It ends the connections that run out of a time limit (TimeLimits). A
// connection has one batch in work at a time, so its replies keep their
// order; one whose replies went out with more requests to come is served
// again after the others, so that pipelining clients share the loop.
//
// A step for one client that runs out of memory costs that client only: it
// is closed, and the loop goes on; no exception leaves the loop's thread.
//
// One loop owns the server's Acceptor, which hands it and the other loops
// their clients. The server (LightServer) owns the loops, their threads and
// the SharedServerState they share.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "acceptor.h"
#include "connection.h"
#include "event_poller.h"
#include "loop_inbox.h"
#include "shared_server_state.h"
#include "worker_pool.h"

namespace dorvanelight {

class ConnectionLoop {
 public:
  explicit ConnectionLoop(SharedServerState& server);
  // Closes the connections left. Stop the loop and the workers first.
  ~ConnectionLoop();
  ConnectionLoop(const ConnectionLoop&) = delete;
  ConnectionLoop& operator=(const ConnectionLoop&) = delete;

  bool valid() const { return poller_.valid(); }
  // Where other threads post to the loop.
  LoopInbox& inbox() { return inbox_; }
  // Before the loop runs: makes it the one that accepts on listenFd, keeping
  // spareFd in reserve (it owns both from now on) and handing clients to
  // loops in turn, its own inbox first. False when the listening socket
  // cannot be watched.
  bool acceptFor(int listenFd, int spareFd, std::vector<LoopInbox*> loops);
  // The loop's thread: runs until requestStop.
  void run();
  // Once its thread has ended: the requests of its open connections that
  // got no whole reply (in work, waiting, being sent, or read and not
  // started).
  size_t requestsOwed() const;

  // Any thread.
  void requestDrain();
  void requestStop();

 private:
  using State = Connection::State;

  void turn(std::vector<EventPoller::Event>& ready);
  // Runs step for the connection id; when the step runs out of memory, the
  // connection is closed.
  template <typename Step>
  void forConnection(uint64_t id, Step step);
  void handle(const EventPoller::Event& event);
  void serve(Connection& connection, uint32_t events);
  void takeInbox();

  void acceptClients();
  void closeListener();

  void admit(int fd);
  Connection* track(uint64_t id, int fd);
  void readRequest(Connection& connection);
  void schedule(Connection& connection);
  void submitRequests();
  void startReply(Connection& connection, Reply reply);
  void sendReply(Connection& connection);
  void awaitNextRequest(Connection& connection);
  void serveAgain();
  void linger(Connection& connection);

  void startDrain();
  void shutForReading(Connection& connection);
  void expireDue();
  int msUntilNextDeadline() const;
  void enter(Connection& connection, State state, Clock::time_point deadline);
  void watch(Connection& connection, Clock::time_point at);
  void closeConnection(Connection& connection);
  void resetConnection(Connection& connection);
  void refuseBusy(Connection& connection);

  SharedServerState& server_;
  EventPoller poller_;
  LoopInbox inbox_{poller_};

  // Set by other threads, looked at after a wake-up.
  std::atomic<bool> drainRequested_{false};
  std::atomic<bool> stopRequested_{false};

  // The loop thread's own.
  std::unordered_map<uint64_t, std::unique_ptr<Connection>> connections_;
  std::set<std::pair<Clock::time_point, uint64_t>> deadlines_;  // the watch (enter)
  std::vector<LoopInbox::Post> taken_;                          // this turn's inbox
  std::vector<std::string> batch_;                              // the requests being taken
  std::vector<WorkerPool::Job> jobs_;        // this turn's batches for the workers
  std::vector<WorkerPool::Ticket> tickets_;  // what became of them
  // Connections to serve again, with requests or input left once their
  // replies went out; and those being served again in this turn.
  std::vector<uint64_t> again_;
  std::vector<uint64_t> servingAgain_;
  uint64_t nextId_ = 1;
  bool draining_ = false;
  std::unique_ptr<Acceptor> acceptor_;  // the accepting loop's, until the drain
};

}  // namespace dorvanelight
