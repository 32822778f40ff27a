// How the daemon takes its signals. blockDaemonSignals() runs as the first
// line of main, before any thread exists, so that every thread inherits the
// block and SIGTERM, SIGINT and SIGHUP are never taken by a handler. SIGPIPE
// is ignored: a console whose reader went away must not end the daemon.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

void blockDaemonSignals();

// Reads the blocked signals from a signal descriptor on a thread of its own,
// from the first lines of main to the exit, so that a signal is taken
// whatever the main thread is doing (a console write nobody reads included)
// and the stop needs nothing it would have to make at the moment of the stop.
//
// The first SIGTERM or SIGINT asks for the stop, which the main thread runs
// once its start is done (waitForStop). A further SIGTERM or SIGINT calls
// the EndAtOnce given to start() on the signal thread, and so does the first
// when the start has not got as far as waitForStop within kStartGrace of it
// (the main thread is held up). SIGHUP is taken and ignored.
//
// Made once by main and never destroyed: its thread runs until the process
// ends. waitForStop belongs to the main thread.
class StopSignals {
 public:
  using Clock = std::chrono::steady_clock;
  // Ends the process (it does not return), on the signal thread: stopSignal
  // asked for the stop, endingSignal ends it (0: the start was held up),
  // sinceStop has passed since stopSignal came.
  using EndAtOnce = void (*)(int stopSignal, int endingSignal, std::chrono::milliseconds sinceStop);

  // How long a stop signal waits for a start that is still running.
  static constexpr std::chrono::milliseconds kStartGrace{2000};

  // Makes the signal descriptor and starts the thread that reads it; null,
  // with the reason in why, when either cannot be had.
  static StopSignals* start(EndAtOnce endAtOnce, std::string& why);

  // The start is done: waits for the stop signal (perhaps already taken) and
  // returns its number. From then on the main thread stops the daemon.
  int waitForStop();

  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 private:
  StopSignals(int signalFd, EndAtOnce endAtOnce) : signalFd_(signalFd), endAtOnce_(endAtOnce) {}

  // The signal thread's loop.
  void watch();
  // The next SIGTERM or SIGINT; 0 when none came before deadline.
  int nextStopSignal(Clock::time_point deadline) const;
  // Whether the main thread has not yet reached waitForStop.
  bool starting();

  const int signalFd_;
  const EndAtOnce endAtOnce_;
  std::mutex mutex_;
  std::condition_variable stopAsked_;
  int stopSignal_ = 0;    // guarded by mutex_: the first SIGTERM or SIGINT
  bool starting_ = true;  // guarded by mutex_: waitForStop not reached yet
};
