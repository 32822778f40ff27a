#include "yos/ymutex.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// Unsynchronised increments of a plain counter lose updates (and the thread
// sanitizer reports them) unless the mutex really excludes.
TEST(YMutexTest, LockExcludesOtherThreads) {
  YMutex mutex;
  long counter = 0;
  constexpr int kThreads = 4;
  constexpr int kIncrements = 20000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kIncrements; ++i) {
        if (i % 2 == 0) {
          YMutexLock lock(mutex);
          ++counter;
        } else {
          mutex.lock();
          ++counter;
          mutex.unlock();
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(counter, long{kThreads} * kIncrements);
}

}  // namespace
