// LightServer: the stand-in recognition server. start() listens on the port and
// starts one acceptor thread and `threads` workers; a worker serves one client
// until it closes. At most `conns` clients are connected; a client waiting for
// a worker sits in a queue of at most `threadQueueSize`, and when that is full
// the acceptor waits up to `queueTimeout` ms for room before answering "BUSY".
// The destructor stops accepting, closes every connection and joins the
// threads. Create and destroy a server on one thread; its own threads never
// call out of the library.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "dorvane_light_api_server.h"
#include "socket_io.h"

namespace dorvanelight {

class LightServer {
 public:
  // A serving server, or null when the port cannot be listened on or the
  // threads cannot be started. The settings must be in range.
  static std::unique_ptr<LightServer> start(const DorvaneLightServerConfig& settings);
  ~LightServer();
  LightServer(const LightServer&) = delete;
  LightServer& operator=(const LightServer&) = delete;

 private:
  explicit LightServer(const DorvaneLightServerConfig& settings);
  bool startThreads();
  void stop();

  void acceptLoop();
  void admit(int fd);
  bool waitForRoom(std::unique_lock<std::mutex>& lock);

  void workerLoop();
  int takeNext();
  void serve(int fd);
  void release(int fd);

  const DorvaneLightServerConfig settings_;
  int listenFd_ = -1;
  StopSignal stop_;

  std::mutex mutex_;
  std::condition_variable queued_;  // a client was queued, or stopping
  std::condition_variable room_;    // a client left the queue, or stopping
  std::deque<int> waiting_;         // guarded by mutex_
  int connected_ = 0;               // served and queued clients; guarded by mutex_
  bool stopping_ = false;           // guarded by mutex_

  std::thread acceptor_;
  std::vector<std::thread> workers_;
};

}  // namespace dorvanelight
