// Drain: how far the end of one server's service has come: whether its
// listening socket is still open and how many of its connections are. The
// acceptor counts clients in and reports the listener closed, any connection
// loop counts a connection out, and the thread that stops the server waits
// for the two to reach the end. Any thread may call it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace dorvanelight {

class Drain {
 public:
  size_t openConnections() const { return open_.load(); }
  void connectionOpened() { ++open_; }
  // Once the listener is closed, the last connection closed ends the drain.
  void connectionClosed() {
    if (--open_ == 0 && !listening_.load()) reportProgress();
  }
  // New clients are refused from now on; those counted in before are waited
  // for too.
  void listenerClosed() {
    listening_.store(false);
    reportProgress();
  }
  // Waits until the listener is closed and no connection is open (true), or
  // for at most ms (false).
  bool waitForEnd(int ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    return progress_.wait_for(lock, std::chrono::milliseconds(ms),
                              [&] { return !listening_.load() && open_.load() == 0; });
  }

 private:
  // Wakes the waiting thread to look again; the lock keeps the wake from
  // falling between its look and its wait.
  void reportProgress() {
    { std::lock_guard<std::mutex> lock(mutex_); }
    progress_.notify_all();
  }

  std::atomic<bool> listening_{true};
  std::atomic<size_t> open_{0};  // counted in and not closed yet
  std::mutex mutex_;
  std::condition_variable progress_;
};

}  // namespace dorvanelight
