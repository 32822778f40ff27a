#include "yos/ythread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "testutil/console_capture.h"
#include "yos/ytime.h"

namespace {

// Polls cond every 5 ms for up to timeout_ms; true once it holds.
bool waitFor(const std::function<bool()>& cond, int timeout_ms = 10000) {
  // Counts the sleeps, not the clock, so on a busy machine the real wait can be longer than
  // timeout_ms.
  for (int waited = 0; waited < timeout_ms; waited += 5) {
    if (cond()) return true;
    YThread::sleep(5);
  }
  // One last look, for a condition that came true during the final sleep.
  return cond();
}

// Records every run (start time, worker handle, the YThread it was given) and
// every cleanup; each run lasts run_ms.
class RecordingRunnable : public YThread::YIRunnable {
 public:
  // The events list belongs to the caller and must outlive this object, whose destructor still
  // writes to it.
  explicit RecordingRunnable(uint32_t run_ms = 0, std::vector<std::string>* events = nullptr)
      : run_ms_(run_ms), events_(events) {}
  ~RecordingRunnable() override {
    if (events_ != nullptr) events_->push_back("deleted");
  }

  void run(YThread* thread) override {
    inRun = true;
    {
      // Held only while recording, not during the sleep, so the getters need not wait for a long
      // run to end.
      std::lock_guard<std::mutex> lock(mutex_);
      starts_.push_back(utils::get_time_ms());
      workers_.insert(pthread_self());
      threads_.insert(thread);
    }
    if (run_ms_ > 0) YThread::sleep(run_ms_);
    inRun = false;
    // Counted last, so runs means finished runs: it is still 0 in the middle of the first one, and
    // inRun is false by the time it rises.
    ++runs;
  }

  void cleanup() override {
    // Kept to compare with the final count: if they are equal, no run finished after cleanup. It
    // stays -1 as long as cleanup has not been called.
    runsAtCleanup = runs.load();
    ++cleanups;
    if (events_ != nullptr) events_->push_back("cleanup");
  }

  // The getters return copies made under the lock, so a test can go through them while the worker
  // adds more.
  std::vector<double> starts() {
    std::lock_guard<std::mutex> lock(mutex_);
    return starts_;
  }
  std::set<pthread_t> workers() {
    std::lock_guard<std::mutex> lock(mutex_);
    return workers_;
  }
  std::set<YThread*> threads() {
    std::lock_guard<std::mutex> lock(mutex_);
    return threads_;
  }

  std::atomic<int> runs{0};
  std::atomic<int> cleanups{0};
  std::atomic<int> runsAtCleanup{-1};
  std::atomic<bool> inRun{false};

 private:
  const uint32_t run_ms_;
  std::vector<std::string>* events_;
  std::mutex mutex_;
  std::vector<double> starts_;
  std::set<pthread_t> workers_;
  std::set<YThread*> threads_;
};

// The median gap between successive run starts.
double medianGap(const std::vector<double>& starts) {
  std::vector<double> gaps;
  for (size_t i = 1; i < starts.size(); ++i) gaps.push_back(starts[i] - starts[i - 1]);
  std::sort(gaps.begin(), gaps.end());
  // The median keeps one late wake-up from deciding the result. Six starts give five gaps, and the
  // third smallest is taken; fewer than two starts give 0.
  return gaps.empty() ? 0.0 : gaps[gaps.size() / 2];
}

TEST(YThreadTest, NeverStartedThreadStopsAtOnceAndHasNothingToJoin) {
  RecordingRunnable task;
  YThread thread(&task, "idle", 65536, YTHREAD_PRIO_AUTO, 0, false);
  EXPECT_EQ(thread.getState(), STOPPED);
  EXPECT_FALSE(thread.getRunning());
  thread.stop();
  // Stopping a thread that never ran leaves it STOPPED, not DONE.
  EXPECT_EQ(thread.getState(), STOPPED);
  EXPECT_FALSE(thread.waitJoin());
  EXPECT_EQ(task.runs, 0);
  EXPECT_EQ(task.cleanups, 0);
}

TEST(YThreadTest, RunsOnItsOwnWorkerUntilStopThenCleansUpOnce) {
  RecordingRunnable task;
  YThread thread(&task, "worker", 65536, YTHREAD_PRIO_AUTO, 0, false);
  thread.start();
  ASSERT_TRUE(waitFor([&] { return task.runs >= 5; }));
  EXPECT_EQ(thread.getState(), RUNNING);
  EXPECT_TRUE(thread.getRunning());

  thread.stop();
  EXPECT_EQ(thread.getState(), DONE);
  EXPECT_FALSE(thread.getRunning());
  EXPECT_EQ(task.cleanups, 1);
  EXPECT_EQ(task.runsAtCleanup, task.runs);
  const int runsAtStop = task.runs;
  // With a period of 0 the runs follow each other closely, so a worker still alive would add some
  // in this time.
  YThread::sleep(20);
  EXPECT_EQ(task.runs, runsAtStop);
  EXPECT_EQ(task.threads(), std::set<YThread*>{&thread});
  ASSERT_EQ(task.workers().size(), 1u);
  EXPECT_NE(*task.workers().begin(), pthread_self());
}

TEST(YThreadTest, StopRightAfterStartStillRunsAndCleansUp) {
  RecordingRunnable task;
  YThread thread(&task, "quick", 65536, YTHREAD_PRIO_AUTO, 0, false);
  thread.start();
  thread.stop();
  EXPECT_EQ(thread.getState(), DONE);
  // Holds even if stop comes before the worker has got going, so a runnable must expect one run
  // after a stop was asked for.
  EXPECT_GE(task.runs, 1);
  EXPECT_EQ(task.cleanups, 1);
}

TEST(YThreadTest, SecondStartWarnsAndKeepsOneWorker) {
  RecordingRunnable task(5);
  YThread thread(&task, "twice", 65536, YTHREAD_PRIO_AUTO, 0, false);
  thread.start();
  // The expected warning contains the state number, so the thread must have reached RUNNING,
  // printed as 2, before the second start.
  ASSERT_TRUE(waitFor([&] { return thread.getState() == RUNNING; }));
  const std::string out = testutil::captureStdout([&] { thread.start(); });
  EXPECT_EQ(
      testutil::maskDiagnosticLines(out),
      "[WARN]\tythread_impl_linux.cpp:start():<line> - thread [twice] - (state == STOPPED) && "
      "(state != DONE) - state: 2\r\n");
  ASSERT_TRUE(waitFor([&] { return task.runs >= 3; }));
  thread.stop();
  EXPECT_EQ(task.workers().size(), 1u);
  EXPECT_EQ(task.cleanups, 1);
}

TEST(YThreadTest, StartAfterStopWarnsWithStateDoneAndRunsNothing) {
  RecordingRunnable task;
  YThread thread(&task, "again", 65536, YTHREAD_PRIO_AUTO, 0, false);
  thread.start();
  thread.stop();
  const int runs = task.runs;
  const std::string out = testutil::captureStdout([&] { thread.start(); });
  EXPECT_EQ(
      testutil::maskDiagnosticLines(out),
      "[WARN]\tythread_impl_linux.cpp:start():<line> - thread [again] - (state == STOPPED) && "
      "(state != DONE) - state: 4\r\n");
  YThread::sleep(20);
  EXPECT_EQ(thread.getState(), DONE);
  EXPECT_EQ(task.runs, runs);
  EXPECT_EQ(task.cleanups, 1);
}

TEST(YThreadTest, NullRunnableWarnsEndsWorkerAndStaysRunningUntilStopped) {
  // The owning flag is set with a null runnable, so the destructor must cope with having nothing
  // to delete.
  YThread thread(nullptr, "empty", 65536, YTHREAD_PRIO_AUTO, 0, true);
  std::string out = testutil::captureStdout([&] {
    thread.start();
    // The worker ends by itself for want of a runnable, but the state still says RUNNING. RUNNING
    // thus does not prove that a worker is alive.
    ASSERT_TRUE(waitFor([&] { return thread.getState() == RUNNING; }));
    thread.stopNonBlocking();
    EXPECT_EQ(thread.getState(), STOPPING);
    // The ended worker still has to be joined, so this returns true. It stays inside the capture
    // so that the worker's warning is out before the capture ends.
    EXPECT_TRUE(thread.waitJoin());
  });
  EXPECT_EQ(testutil::maskDiagnosticLines(out),
            "[WARN]\tythread_impl_linux.cpp:threadStaticMain():<line> - none task nor runnable "
            "supplied - exiting thread\r\n");
  EXPECT_EQ(thread.getState(), DONE);
  EXPECT_FALSE(thread.waitJoin());
}

TEST(YThreadTest, WaitJoinAloneStopsWorkerAfterItsCycle) {
  RecordingRunnable task(20);
  YThread thread(&task, "join", 65536, YTHREAD_PRIO_AUTO, 0, false);
  thread.start();
  // Makes sure the join begins in the middle of a run, so that the checks after it show the run
  // was finished, not cut off.
  ASSERT_TRUE(waitFor([&] { return task.inRun.load(); }));
  EXPECT_TRUE(thread.waitJoin());
  EXPECT_FALSE(task.inRun);
  EXPECT_EQ(thread.getState(), DONE);
  EXPECT_EQ(task.cleanups, 1);
  EXPECT_FALSE(thread.waitJoin());
}

TEST(YThreadTest, StopNonBlockingReturnsWhileRunIsInProgress) {
  RecordingRunnable task(300);
  YThread thread(&task, "nonblocking", 65536, YTHREAD_PRIO_AUTO, 0, false);
  thread.start();
  ASSERT_TRUE(waitFor([&] { return task.inRun.load(); }));
  thread.stopNonBlocking();
  EXPECT_EQ(thread.getState(), STOPPING);
  // The 300 ms run is still going, so neither a finished run nor a cleanup may show yet.
  EXPECT_EQ(task.runs, 0);
  EXPECT_EQ(task.cleanups, 0);
  EXPECT_TRUE(thread.waitJoin());
  // The run in progress is completed and no further one begins.
  EXPECT_EQ(task.runs, 1);
  EXPECT_EQ(task.cleanups, 1);
}

// A stop asked for without waiting ends the pause of a long period by
// itself: the worker cleans up and ends within moments, before anybody
// joins it, whether the stop comes during the pause, during a run, just as
// the worker starts, or before it took its first step (tried many times, as
// those moments are short). A worker not started yet is waited for, so the
// stop is never lost.
TEST(YThreadTest, StopNonBlockingEndsTheWorkerWithoutAJoin) {
  const struct {
    const char* name;
    uint32_t run_ms;
    int attempts;
    bool (*due)(RecordingRunnable& task, YThread& thread);
  } cases[] = {
      {"during the pause", 0, 1,
       [](RecordingRunnable& task, YThread&) { return task.runs >= 1 && !task.inRun; }},
      {"during a run", 200, 1, [](RecordingRunnable& task, YThread&) { return task.inRun.load(); }},
      {"as the worker starts", 0, 100,
       [](RecordingRunnable&, YThread& thread) { return thread.getState() == RUNNING; }},
      {"right after start", 0, 100, [](RecordingRunnable&, YThread&) { return true; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (int attempt = 0; attempt < c.attempts; ++attempt) {
      RecordingRunnable task(c.run_ms);
      YThread thread(&task, "stop-unjoined", 65536, YTHREAD_PRIO_AUTO, 60000, false);
      thread.start();
      const double giveUp = utils::get_time_ms() + 10000;
      while (!c.due(task, thread) && utils::get_time_ms() < giveUp) {
      }
      ASSERT_TRUE(c.due(task, thread));
      thread.stopNonBlocking();
      EXPECT_EQ(thread.getState(), STOPPING) << "attempt " << attempt;
      ASSERT_TRUE(waitFor([&] { return task.cleanups == 1; }, 2000)) << "attempt " << attempt;
    }
  }
}

// Runs of 150 ms with a period of 300 ms start about 300 ms apart: the pause
// is the rest of the period, not a whole period.
TEST(YThreadTest, PeriodSpacesRunStarts) {
  RecordingRunnable task(150);
  YThread thread(&task, "periodic", 65536, YTHREAD_PRIO_AUTO, 300, false);
  thread.start();
  ASSERT_TRUE(waitFor([&] { return task.starts().size() >= 6; }));
  thread.stop();
  const double gap = medianGap(task.starts());
  EXPECT_GE(gap, 285.0);
  // A whole period after each run would give gaps of 150 + 300 = 450 ms, above this bound.
  EXPECT_LE(gap, 420.0);
}

// Runs of 250 ms with a period of 100 ms are followed by a pause of 1 ms.
TEST(YThreadTest, RunLongerThanPeriodIsFollowedByShortPause) {
  RecordingRunnable task(250);
  YThread thread(&task, "overrun", 65536, YTHREAD_PRIO_AUTO, 100, false);
  thread.start();
  ASSERT_TRUE(waitFor([&] { return task.starts().size() >= 5; }));
  thread.stop();
  const double gap = medianGap(task.starts());
  EXPECT_GE(gap, 249.0);
  // The expected gap is about 251 ms; pausing for a full period would give 350 ms, above this
  // bound.
  EXPECT_LE(gap, 330.0);
}

// A stop ends the pause between runs at once: with a period of a minute,
// stop(), waitJoin() alone and the destructor each return within seconds,
// after exactly one cleanup and no further run.
TEST(YThreadTest, StopEndsPauseOfLongPeriodAtOnce) {
  using Stop = std::function<void(std::unique_ptr<YThread>&)>;
  // The functions take the unique_ptr itself, so that the last one can destroy the thread with
  // reset.
  const std::pair<const char*, Stop> stops[] = {
      {"stop", [](std::unique_ptr<YThread>& t) { t->stop(); }},
      {"waitJoin", [](std::unique_ptr<YThread>& t) { t->waitJoin(); }},
      {"destructor", [](std::unique_ptr<YThread>& t) { t.reset(); }},
  };
  for (const auto& stop : stops) {
    SCOPED_TRACE(stop.first);
    // Declared before the thread, which does not own it: on every way out of the loop body the
    // thread is destroyed first.
    RecordingRunnable task(10);
    auto thread =
        std::make_unique<YThread>(&task, "stop-periodic", 65536, YTHREAD_PRIO_AUTO, 60000, false);
    thread->start();
    ASSERT_TRUE(waitFor([&] { return task.runs >= 1; }));
    const double before = utils::get_time_ms();
    stop.second(thread);
    EXPECT_LE(utils::get_time_ms() - before, 2000.0);
    EXPECT_EQ(task.cleanups, 1);
    EXPECT_EQ(task.runs, 1);
  }
}

// wake() ends the pause of a long period: each one brings exactly one more
// run, and the stop after them none.
TEST(YThreadTest, WakeStartsNextRunAtOnce) {
  RecordingRunnable task;
  YThread thread(&task, "woken", 65536, YTHREAD_PRIO_AUTO, 60000, false);
  thread.start();
  ASSERT_TRUE(waitFor([&] { return task.runs >= 1; }));
  for (int expected = 2; expected <= 4; ++expected) {
    thread.wake();
    // Waiting for each run before the next wake ties every wake to a run of its own: 1 at the
    // start and 3 woken make 4.
    ASSERT_TRUE(waitFor([&] { return task.runs >= expected; }));
  }
  thread.stop();
  EXPECT_EQ(task.runs, 4);
  EXPECT_EQ(task.cleanups, 1);
}

// Stack size of the calling thread as the platform reports it.
size_t currentStackSize() {
  size_t size = 0;
  pthread_attr_t attributes;
  if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
    pthread_attr_getstacksize(&attributes, &size);
    pthread_attr_destroy(&attributes);
  }
  // Still 0 if the attributes could not be read, which the size checks in the test below would
  // then catch.
  return size;
}

// The stack request is passed on; a request below the platform minimum
// (1000 bytes, raised to 4096, still below it) leaves the default stack.
TEST(YThreadTest, StackSizeRequestReachesWorker) {
  struct StackProbe : YThread::YIRunnable {
    void run(YThread*) override {
      // Stored before ran is set, so a test that sees ran also sees the size.
      stackSize = currentStackSize();
      ran = true;
    }
    std::atomic<size_t> stackSize{0};
    std::atomic<bool> ran{false};
  };
  size_t defaultSize = 0;
  // Measured on a created thread, because the main thread's stack is set up by other rules. The
  // join makes the value ready to read.
  std::thread([&] { defaultSize = currentStackSize(); }).join();
  // If the default were no larger than the first request, a passed-on request could not be told
  // from an ignored one.
  ASSERT_GT(defaultSize, 262144u);

  struct Case {
    uint32_t requested;
    size_t min;
    size_t max;
  };
  // 262144 must give at least that much but less than the default; 1000 must give exactly the
  // default.
  const Case cases[] = {{262144, 262144, defaultSize - 1}, {1000, defaultSize, defaultSize}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.requested);
    StackProbe probe;
    YThread thread(&probe, "stack", c.requested, YTHREAD_PRIO_AUTO, 0, false);
    thread.start();
    ASSERT_TRUE(waitFor([&] { return probe.ran.load(); }));
    thread.stop();
    EXPECT_GE(probe.stackSize, c.min);
    EXPECT_LE(probe.stackSize, c.max);
  }
}

TEST(YThreadTest, DestructorDeletesOwnedRunnableAfterCleanup) {
  std::vector<std::string> events;
  {
    YThread thread(new RecordingRunnable(0, &events), "owner", 65536, YTHREAD_PRIO_AUTO, 0, true);
    thread.start();
    ASSERT_TRUE(waitFor([&] { return thread.getState() == RUNNING; }));
  }
  // The order matters: the worker must have finished cleanup before its runnable is deleted, or it
  // would run on a dead object.
  EXPECT_EQ(events, (std::vector<std::string>{"cleanup", "deleted"}));
}

TEST(YThreadTest, DestructorLeavesUnownedRunnableAlive) {
  std::vector<std::string> events;
  RecordingRunnable task(0, &events);
  {
    YThread thread(&task, "borrower", 65536, YTHREAD_PRIO_AUTO, 0, false);
    thread.start();
    ASSERT_TRUE(waitFor([&] { return task.runs >= 1; }));
  }
  // No "deleted" here: the runnable is a local variable, and deleting it would be undefined
  // behaviour.
  EXPECT_EQ(events, std::vector<std::string>{"cleanup"});
  EXPECT_EQ(task.cleanups, 1);
}

TEST(YThreadTest, DestructorOfNeverStartedThreadDeletesOwnedRunnableWithoutCleanup) {
  std::vector<std::string> events;
  {
    YThread thread(new RecordingRunnable(0, &events), "unused", 65536, YTHREAD_PRIO_AUTO, 0, true);
  }
  // No worker ever ran, so there is nothing to clean up, but ownership still obliges the
  // destructor to delete.
  EXPECT_EQ(events, std::vector<std::string>{"deleted"});
}

TEST(YThreadTest, SetStateIsSeenByGetState) {
  YThread thread(nullptr, "state", 65536, YTHREAD_PRIO_AUTO, 0, false);
  // Changes only the reported state; no worker is started or stopped.
  thread.setState(STOPPING);
  EXPECT_EQ(thread.getState(), STOPPING);
  EXPECT_FALSE(thread.getRunning());
  // Put back so that the destructor finds the state of a thread that was never started.
  thread.setState(STOPPED);
}

TEST(YThreadTest, SleepLastsAtLeastItsTimeAndSelfNamesCallingThread) {
  const double before = utils::get_time_ms();
  YThread::sleep(50);
  EXPECT_GE(utils::get_time_ms() - before, 50.0);
  const double beforeYield = utils::get_time_ms();
  YThread::yield();
  // yield gives up at least a millisecond, not just the rest of a time slice, which adds up in a
  // tight loop.
  EXPECT_GE(utils::get_time_ms() - beforeYield, 1.0);
  EXPECT_TRUE(pthread_equal(YThread::self(), pthread_self()));
}

}  // namespace
