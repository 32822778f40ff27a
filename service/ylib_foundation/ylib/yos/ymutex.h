// YMutex: a plain, non-recursive mutual-exclusion lock over the platform
// mutex. YMutexLock holds a YMutex for the length of a scope.
#pragma once

#include "yarch/impl/hw_os_linux.h"
#include "yutils/ynoncopyable.h"
#include "yutils/ythread_annotations.h"

class YLOCKABLE YMutex : public YNoncopyable {
 public:
  YMutex();
  ~YMutex();

  // Platform errors are not reported. A thread must not lock a mutex it holds.
  void lock() YACQUIRE();
  void unlock() YRELEASE();

 private:
  os_mutex_t osmutex;
};

// Locks the mutex on construction and unlocks it on destruction.
class YSCOPED_LOCKABLE YMutexLock : public YNoncopyable {
 public:
  explicit YMutexLock(YMutex& mutex) YACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  ~YMutexLock() YRELEASE() { mutex_.unlock(); }

 private:
  YMutex& mutex_;
};
