// How the daemon takes its signals. blockDaemonSignals() runs as the first
// line of main, before any thread exists, so that every thread inherits the
// block and SIGTERM, SIGINT and SIGHUP wait for the main thread, which takes
// them through a StopWaiter, never in a handler. SIGPIPE is ignored: a
// console whose reader went away must not end the daemon.
#pragma once

#include <functional>

void blockDaemonSignals();

// The main thread's wait for the signals blocked above: SIGTERM and SIGINT
// stop, SIGHUP is taken and ignored. It can also run the stop's work on a
// thread of its own while it waits for a further signal. Owned and called by
// the main thread only.
class StopWaiter {
 public:
  StopWaiter();
  ~StopWaiter();
  StopWaiter(const StopWaiter&) = delete;
  StopWaiter& operator=(const StopWaiter&) = delete;

  // Waits for SIGTERM or SIGINT and returns its number.
  int waitForStopSignal();

  // Runs work on a thread of its own and waits until it has returned (0) or a
  // further SIGTERM or SIGINT comes (its number). When the signal comes
  // first, work goes on running and the caller is to end the process. Where
  // no thread can be watched, work runs on the calling thread.
  int runUnlessSignalled(const std::function<void()>& work);

 private:
  // The next SIGTERM or SIGINT, or 0 once doneFd is readable (-1: never).
  int nextStopSignal(int doneFd);

  int signalFd_;
};
