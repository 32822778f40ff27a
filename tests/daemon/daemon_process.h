// DaemonProcess: runs the built daemon as a child process with its own
// arguments and YL_LOGCFG, and collects its standard output and, apart, its
// standard error (stdin is /dev/null). One test thread owns an instance; the
// destructor kills a daemon that still runs, reaps it and copies what it
// wrote on standard error to the test's own, so sanitizer reports show. A
// daemon also ends with the thread that started it, should the test die
// first.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace daemontest {

// Path of the daemon executable under test.
std::string daemonPath();

// How start() runs the daemon.
struct Launch {
  // Standard output is a pipe whose reading end is closed before the daemon
  // starts: every console line meets a reader that went away.
  bool unreadConsole = false;
  // The daemon is PID 1 of a PID namespace of its own, as in a container. A
  // relay process stands between the test and it: it passes SIGTERM, SIGINT
  // and SIGHUP on and ends with the daemon's exit status (128 plus the
  // signal's number when a signal ended it). See pidNamespacesPermitted().
  bool ownPidNamespace = false;
  // Standard output and standard error are one pipe that JOURNAL_STREAM
  // names, as when the service manager connects both to the journal.
  bool journalConsole = false;
  // Standard output is a pipe filled to the brim that nobody reads: the
  // first console write blocks for good. Nothing of it is collected.
  bool fullConsole = false;
  // The daemon runs as ownUserId(), a user no other process has, so that
  // the user's task count is the daemon's threads alone. Needs root.
  bool ownUser = false;
  // Resource limits (soft and hard), set just before the daemon starts.
  std::vector<std::pair<int, rlim_t>> limits;
};

// Whether this process may make PID namespaces (root or CAP_SYS_ADMIN).
bool pidNamespacesPermitted();

// The user of Launch::ownUser, one for each test process.
uid_t ownUserId();

class DaemonProcess {
 public:
  using Clock = std::chrono::steady_clock;

  DaemonProcess() = default;
  ~DaemonProcess();
  DaemonProcess(const DaemonProcess&) = delete;
  DaemonProcess& operator=(const DaemonProcess&) = delete;

  // Starts the daemon with args after the program name. The environment is
  // this process's without JOURNAL_STREAM and YL_LOGCFG, then YL_LOGCFG set
  // to logConfig if given (and the thread sanitizer told not to sleep at
  // exit).
  bool start(const std::vector<std::string>& args, const std::optional<std::string>& logConfig,
             const Launch& launch = Launch());

  // Reads output until done(output) holds, the daemon closes its output or
  // the time-out passes; returns whether done(output) holds.
  bool waitForOutput(const std::function<bool(const std::string&)>& done,
                     std::chrono::milliseconds timeout);

  // Reads all output and reaps the daemon. Its exit status, or nullopt when it
  // did not end in time (it is then killed) or ended through a signal.
  std::optional<int> waitForExit(std::chrono::milliseconds timeout);

  // Sends signo to the running daemon; false when it is not running.
  bool signal(int signo);

  // SIGKILL, then reads what is left of the output and reaps the daemon.
  void kill();

  bool running() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  const std::string& output() const { return output_; }
  // Standard error so far; all of it once waitForExit() or kill() returned.
  const std::string& errors();

 private:
  // Appends what is readable before the deadline; false at end of output.
  bool readSome(Clock::time_point deadline);
  void closeOutput();
  // Appends what standard error holds now, without waiting.
  void drainErrors();

  pid_t pid_ = -1;
  int outFd_ = -1;
  int errFd_ = -1;
  int unreadFd_ = -1;  // the reading end of Launch::fullConsole's pipe
  std::string output_;
  std::string errors_;
  std::optional<int> waitStatus_;
};

}  // namespace daemontest
