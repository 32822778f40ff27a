/*
 * Checks how YSemaphore counts and waits: lock takes one unit and returns how many are left, or -1
 * when it gets none, and release gives one back. Blocking waits are ended by a second thread, and
 * elapsed times tell whether a release or the deadline ended them. The bounds are wide, as a busy
 * machine may wake a thread late.
 */
#include "yos/ysemaphore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "testutil/console_capture.h"
#include "yos/ythread.h"
#include "yos/ytime.h"

namespace {

// Releases the semaphore from another thread after delay_ms.
class DelayedRelease {
 public:
  // The delay runs from construction. The thread keeps a reference, so the semaphore must be
  // declared before this object and outlive it.
  DelayedRelease(YSemaphore& semaphore, uint32_t delay_ms)
      : thread_([&semaphore, delay_ms] {
          YThread::sleep(delay_ms);
          semaphore.release();
        }) {}
  // Waits for the release to be done, so the thread cannot touch a semaphore that is already gone.
  ~DelayedRelease() { thread_.join(); }

 private:
  std::thread thread_;
};

TEST(YSemaphoreTest, LockCountsDownAndReturnsRemainingCount) {
  YSemaphore semaphore(2);
  EXPECT_EQ(semaphore.name, "");
  EXPECT_EQ(semaphore.lock(), 1);
  EXPECT_EQ(semaphore.lock(), 0);
  semaphore.release();
  semaphore.release();
  EXPECT_EQ(semaphore.lock(0), 1);
  EXPECT_EQ(semaphore.lock(1), 0);
}

TEST(YSemaphoreTest, LockBlocksUntilAnotherThreadReleases) {
  // The default count is 0, so the first lock has to wait.
  YSemaphore semaphore;
  std::atomic<bool> locked{false};
  std::thread waiter([&] {
    EXPECT_EQ(semaphore.lock(), 0);
    locked = true;
  });
  // Gives the waiter time to reach lock; a waiter that is late only makes the check weaker, it
  // cannot make it fail.
  YThread::sleep(100);
  EXPECT_FALSE(locked);
  semaphore.release();
  waiter.join();
  EXPECT_TRUE(locked);
}

TEST(YSemaphoreTest, TimedLockOnEmptySemaphoreGivesUpAfterTimeout) {
  struct Case {
    int timeout_s;
    double min_ms;
    double max_ms;
  };
  // A timeout of 0 is a plain try. The lower bound of 1900 ms for 2 s leaves some slack for the
  // clock.
  const Case cases[] = {{0, 0.0, 500.0}, {2, 1900.0, 4000.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.timeout_s);
    YSemaphore semaphore;
    const double before = utils::get_time_ms();
    EXPECT_EQ(semaphore.lock(c.timeout_s), -1);
    const double waited = utils::get_time_ms() - before;
    EXPECT_GE(waited, c.min_ms);
    EXPECT_LE(waited, c.max_ms);
    // The failed wait left the count alone.
    semaphore.release();
    // One release gives one unit, and taking it leaves 0. A wait that had taken a unit when it
    // gave up would make this fail.
    EXPECT_EQ(semaphore.lock(0), 0);
  }
}

TEST(YSemaphoreTest, TimedLockSucceedsWhenReleasedBeforeDeadline) {
  YSemaphore semaphore;
  DelayedRelease release(semaphore, 100);
  const double before = utils::get_time_ms();
  EXPECT_EQ(semaphore.lock(5), 0);
  // Well below the 5 s timeout, so the release at about 100 ms ended the wait, not the deadline.
  EXPECT_LT(utils::get_time_ms() - before, 4000.0);
}

TEST(YSemaphoreTest, NegativeTimeoutWaitsWithoutLimit) {
  YSemaphore semaphore;
  DelayedRelease release(semaphore, 200);
  const double before = utils::get_time_ms();
  EXPECT_EQ(semaphore.lock(-1), 0);
  // A negative timeout taken as "do not wait" would return long before 150 ms.
  EXPECT_GE(utils::get_time_ms() - before, 150.0);
}

TEST(YSemaphoreTest, FailedCreationReportsOnLockAndIgnoresRelease) {
  // A negative count makes creation fail, yet the object can still be called.
  YSemaphore semaphore(-1);
  EXPECT_EQ(testutil::captureStdout([&] { semaphore.release(); }), "");
  struct Case {
    const char* name;
    std::function<int()> lock;
  };
  // On a working but empty semaphore the first two would wait for good and the last for 5 s; here
  // each must come back with -1 within a second.
  const Case cases[] = {{"lock()", [&] { return semaphore.lock(); }},
                        {"lock(-5)", [&] { return semaphore.lock(-5); }},
                        {"lock(0)", [&] { return semaphore.lock(0); }},
                        {"lock(5)", [&] { return semaphore.lock(5); }}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int result = 0;
    const double before = utils::get_time_ms();
    const std::string out = testutil::captureStdout([&] { result = c.lock(); });
    EXPECT_EQ(result, -1);
    EXPECT_LT(utils::get_time_ms() - before, 1000.0);
    EXPECT_EQ(testutil::maskDiagnosticLines(out),
              "[ERR]\tysemaphore_impl_linux.cpp:lock():<line> - semaphore was not initialized\r\n");
  }
}

}  // namespace
