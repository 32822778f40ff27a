// YSemaphore: a counting, process-private semaphore with a blocking and a
// timed wait. A semaphore whose platform creation failed (for example with a
// negative count) is not initialized: lock() reports it and gives -1,
// release() and the destructor do nothing.
#pragma once

#include <string>

#include "yarch/impl/hw_os_linux.h"

class YSemaphore {
 public:
  YSemaphore();                    // count 0
  explicit YSemaphore(int value);  // count value
  ~YSemaphore();

  YSemaphore(const YSemaphore&) = delete;
  YSemaphore& operator=(const YSemaphore&) = delete;

  // Waits without limit until the count can be decremented, decrements it
  // and returns the count read right after (0 or more); -1 when not initialized.
  int lock();
  // As lock(), but gives up at now + timeout_s seconds on the real-time clock
  // and then returns -1 with the count unchanged. 0 tries once without
  // waiting; a negative timeout_s waits without limit.
  int lock(int timeout_s);
  // Increments the count, waking one waiter.
  void release();

  std::string name;  // free for the owner's use; no operation reads it

 private:
  os_sem_t semaphore;
  bool initialized;
};
