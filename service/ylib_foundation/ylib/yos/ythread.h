// YThread runs a YIRunnable on a worker thread of its own: start() creates
// the worker, which calls runnable->run() again and again (about every
// period_ms, or back to back when the period is 0) until it is asked to stop,
// then calls runnable->cleanup() once and ends. Stopping is cooperative: a
// run in progress is finished, but the pause after it ends as soon as a stop
// is asked for (or wake() is called), so stop() costs at most one run, not
// one period. The
// destructor stops and joins the worker, then deletes the runnable when
// releaseRunnable is true.
//
//   YThread worker(&task, "flush", 65536, YTHREAD_PRIO_AUTO, 500, false);
//   worker.start();
//   ...
//   worker.stop();  // returns once cleanup() has run and the worker ended
//
// stop(), cancel() and waitJoin() wait for the worker, so they are called
// from other threads, never from inside run() or cleanup().
#pragma once

#include <cstdint>
#include <string>

#include "yarch/impl/hw_os_linux.h"
#include "yos/ymutex.h"
#include "yutils/ynoncopyable.h"

enum YThreadState { STOPPED = 0, STARTING = 1, RUNNING = 2, STOPPING = 3, DONE = 4 };

enum YThreadPriority {
  YTHREAD_PRIO_AUTO = 0,
  YTHREAD_PRIO_LOW = 1,
  YTHREAD_PRIO_MEDIUM = 2,
  YTHREAD_PRIO_HIGH = 3
};

class YThread : public YNoncopyable {
 public:
  // The work a thread runs; run() and cleanup() execute on the worker.
  class YIRunnable {
   public:
    virtual void run(YThread* thread) = 0;
    virtual void cleanup() {}
    virtual ~YIRunnable() = default;
  };

  // Stores the arguments; starts nothing. Stacks below 4096 bytes are
  // requested as 4096. The priority is recorded only.
  YThread(YIRunnable* runnable, std::string name, uint32_t stack_size, uint32_t priority,
          uint32_t period_ms, bool releaseRunnable);
  ~YThread();

  // Creates the worker; warns and does nothing unless the state is STOPPED.
  void start();
  // Asks a running worker to stop and returns without waiting for it to end
  // (a worker just started is first waited for until its first step).
  void stopNonBlocking();
  // stopNonBlocking(), then waitJoin().
  void stop();
  // Same as stop().
  void cancel();
  // Marks the thread DONE and joins the worker; false when there is none.
  bool waitJoin();
  // Ends the worker's pause now, so that its next run starts at once (right
  // after the current one when a run is in progress). Any thread may call it.
  void wake();
  // True while the state is STARTING or RUNNING.
  bool getRunning();

  YThreadState getState();
  void setState(YThreadState newState);

  // Suspends the calling thread for timeout_ms milliseconds (any value).
  static void sleep(uint32_t timeout_ms);
  // sleep(1).
  static void yield();
  // Handle of the calling thread.
  static os_thread_t self();

 private:
  static void* threadStaticMain(void* arg);
  // Waits up to timeout_ms or until wake(), whichever is first.
  void pause(uint32_t timeout_ms);
  // Clears the wake-ups made so far: the run about to start serves them.
  void takeWakeups();

  std::string name;
  YIRunnable* runnable;
  os_sem_t wakeup;   // posted by wake() and every stop request; the pause waits on it
  os_sem_t started;  // posted once the worker took its first step, and never taken
  os_thread_t osthread;
  YMutex statusMutex;
  YThreadState state YGUARDED_BY(statusMutex);
  uint32_t period_ms;
  uint32_t stack_size;
  [[maybe_unused]] uint32_t priority;  // recorded only; the worker gets the default scheduling
  bool releaseRunnable;
};
