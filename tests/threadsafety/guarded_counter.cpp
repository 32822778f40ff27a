// A counter whose value is guarded by its mutex, compiled by
// threadsafety_test.cmake as it is and with one lock taken out at a time
// (DORVANE_DROP_WRITE_LOCK, DORVANE_DROP_READ_LOCK, DORVANE_DROP_UNLOCK):
// the build's warning flags must accept the first and reject each other.
#include "yos/ymutex.h"
#include "yutils/ythread_annotations.h"

class GuardedCounter {
 public:
  void add(int n) {
#ifndef DORVANE_DROP_WRITE_LOCK
    YMutexLock lock(mutex_);
#endif
    value_ += n;
  }

  int value() {
#ifndef DORVANE_DROP_READ_LOCK
    YMutexLock lock(mutex_);
#endif
    return value_;
  }

  void reset() {
    mutex_.lock();
    value_ = 0;
#ifndef DORVANE_DROP_UNLOCK
    mutex_.unlock();
#endif
  }

 private:
  YMutex mutex_;
  int value_ YGUARDED_BY(mutex_) = 0;
};

int countToThree() {
  GuardedCounter counter;
  counter.add(3);
  const int three = counter.value();
  counter.reset();
  return three;
}
