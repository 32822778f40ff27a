// Clients of the pool's front end: one request on a fresh connection, and
// RequestLoad, a few threads sending such requests back to back and counting
// what failed. The test thread that makes a RequestLoad owns it; its threads
// run from start() until stop() or destruction.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace pooltest {

// Connects to 127.0.0.1:port once, sends request and a line feed, and returns
// the reply line; nullopt when the connection fails or closes without a whole
// line within timeout.
std::optional<std::string> askOnce(int port, const std::string& request,
                                   std::chrono::milliseconds timeout);

// The port an INFO reply ("port=51000 conns=...") names; 0 for anything else.
int portOf(const std::optional<std::string>& infoReply);

class RequestLoad {
 public:
  struct Tally {
    int sent = 0;
    int failed = 0;                        // no INFO reply
    std::chrono::milliseconds slowest{0};  // the longest request, answered or not
  };

  RequestLoad() = default;
  ~RequestLoad() { stop(); }
  RequestLoad(const RequestLoad&) = delete;
  RequestLoad& operator=(const RequestLoad&) = delete;

  // Starts `clients` threads, each sending INFO to port on a new connection,
  // one request after the other, at most one every 5 ms.
  void start(int port, int clients);
  // Waits until `count` requests were answered; false after the time-out.
  bool waitForAnswers(int count, std::chrono::milliseconds timeout);
  // The tally so far.
  Tally tally();
  // Stops the threads after their current request and returns the tally.
  Tally stop();

 private:
  void clientLoop(int port);
  void count(bool answered, std::chrono::milliseconds took);

  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::condition_variable answered_;
  Tally tally_;  // guarded by mutex_
  std::vector<std::thread> clients_;
};

}  // namespace pooltest
