// YSemaphore over an unnamed, process-private POSIX semaphore.
#include <cerrno>
#include <ctime>

#include "yos/ysemaphore.h"
#include "yutils/yconsole.h"

YSemaphore::YSemaphore() : YSemaphore(0) {}

// A negative count is refused here, as sem_init would refuse it.
YSemaphore::YSemaphore(int value)
    : initialized(value >= 0 && sem_init(&semaphore, 0, static_cast<unsigned>(value)) == 0) {}

YSemaphore::~YSemaphore() {
  if (initialized) sem_destroy(&semaphore);
}

// The count right after a successful wait.
static int countAfterWait(os_sem_t* semaphore) {
  int count = 0;
  sem_getvalue(semaphore, &count);
  return count;
}

int YSemaphore::lock() {
  if (!initialized) {
    YCONSOLE_ERR("semaphore was not initialized");
    return -1;
  }
  int result;
  do {
    result = sem_wait(&semaphore);
  } while (result != 0 && errno == EINTR);
  return result == 0 ? countAfterWait(&semaphore) : -1;
}

int YSemaphore::lock(int timeout_s) {
  if (timeout_s < 0) return lock();
  if (!initialized) {
    YCONSOLE_ERR("semaphore was not initialized");
    return -1;
  }
  timespec deadline{};
  clock_gettime(CLOCK_REALTIME, &deadline);
  deadline.tv_sec += timeout_s;
  int result;
  do {
    result = sem_timedwait(&semaphore, &deadline);
  } while (result != 0 && errno == EINTR);
  return result == 0 ? countAfterWait(&semaphore) : -1;
}

void YSemaphore::release() {
  if (initialized) sem_post(&semaphore);
}
