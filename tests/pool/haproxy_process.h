// HaproxyProcess: runs /usr/sbin/haproxy in the foreground as a child process
// with a given configuration, its output going to a file, and reads its
// servers' states and sets them through the configuration's admin stats
// socket. One test
// thread owns an instance; the destructor ends the process (SIGTERM, then
// SIGKILL) and reaps it. The process also ends with the thread that started
// it, should the test die first.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>

namespace pooltest {

// Where Debian's haproxy package puts the program.
const char kHaproxyPath[] = "/usr/sbin/haproxy";

// A server as the balancer sees it: IN, up with its last health check passed;
// OUT, down (taken out of the pool); CHANGING, anything between.
enum class ServerState { IN, OUT, CHANGING };

// Server name to state, for one backend.
using ServerStates = std::map<std::string, ServerState>;

class HaproxyProcess {
 public:
  HaproxyProcess(std::string statsSocket, std::string backend)
      : statsSocket_(std::move(statsSocket)), backend_(std::move(backend)) {}
  ~HaproxyProcess();
  HaproxyProcess(const HaproxyProcess&) = delete;
  HaproxyProcess& operator=(const HaproxyProcess&) = delete;

  // Starts haproxy -db -f configPath with its output in logPath and waits
  // up to timeout for its stats socket to answer; false when it does not
  // (the process is then ended).
  bool start(const std::string& configPath, const std::string& logPath,
             std::chrono::milliseconds timeout);

  // The backend's servers as the balancer sees them now; empty when the
  // stats socket does not answer.
  ServerStates states() const;

  // Asks for the states every 20 ms until done(states) holds or the time-out
  // passes; returns whether it holds.
  bool waitForStates(const std::function<bool(const ServerStates&)>& done,
                     std::chrono::milliseconds timeout) const;

  // Sets a server's administrative state through the stats socket ("drain":
  // no new connections; "ready": back to normal); false when refused.
  bool setServerState(const std::string& server, const std::string& state) const;

  // The connections the balancer has open to a server now ("scur" of "show
  // stat"); -1 when the stats socket does not answer.
  int sessionsOf(const std::string& server) const;

  void stop();

 private:
  bool exited();

  const std::string statsSocket_;
  const std::string backend_;
  pid_t pid_ = -1;
};

}  // namespace pooltest
