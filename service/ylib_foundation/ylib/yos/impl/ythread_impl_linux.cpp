// YThread over POSIX threads. The worker runs threadStaticMain; every read
// and write of the state goes through statusMutex. The pause between runs is
// a timed wait on the wakeup semaphore, which wake() and each stop request
// post. The started semaphore opens once the worker has taken its first step
// and stays open: a stop request made before waits on it.
#include <cerrno>
#include <ctime>
#include <utility>

#include "yos/ythread.h"
#include "yos/ytime.h"
#include "yutils/yconsole.h"

namespace {

constexpr uint32_t kMinStackSize = 4096;

// The monotonic time timeout_ms from now.
timespec deadlineAfter(uint32_t timeout_ms) {
  timespec deadline{};
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += static_cast<time_t>(timeout_ms / 1000);
  deadline.tv_nsec += static_cast<long>(timeout_ms % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  return deadline;
}

}  // namespace

YThread::YThread(YIRunnable* runnable, std::string name, uint32_t stack_size, uint32_t priority,
                 uint32_t period_ms, bool releaseRunnable)
    : name(std::move(name)),
      runnable(runnable),
      wakeup(),
      started(),
      osthread(),
      state(STOPPED),
      period_ms(period_ms),
      stack_size(stack_size),
      priority(priority),
      releaseRunnable(releaseRunnable) {
  sem_init(&wakeup, 0, 0);
  sem_init(&started, 0, 0);
}

YThread::~YThread() {
  cancel();
  if (releaseRunnable && runnable != nullptr) delete runnable;
  sem_destroy(&wakeup);
  sem_destroy(&started);
}

// The stack request's outcome is ignored: a size the platform refuses (every
// size below PTHREAD_STACK_MIN, 4096 included) leaves the default stack.
void YThread::start() {
  YMutexLock lock(statusMutex);
  if (state != STOPPED) {
    YCONSOLE_WARN("thread [%s] - (state == STOPPED) && (state != DONE) - state: %d", name.c_str(),
                  static_cast<int>(state));
    return;
  }
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, stack_size < kMinStackSize ? kMinStackSize : stack_size);
  state = STARTING;
  const int error = pthread_create(&osthread, &attributes, threadStaticMain, this);
  if (error != 0) {
    state = DONE;
    YCONSOLE_ERR("could not create thread - error: %d", error);
  }
  pthread_attr_destroy(&attributes);
}

void* YThread::threadStaticMain(void* arg) {
  YThread* thread = static_cast<YThread*>(arg);
  const uint32_t period = thread->period_ms;
  for (bool first = true;; first = false) {
    {
      YMutexLock lock(thread->statusMutex);
      if (thread->state == STARTING) thread->state = RUNNING;
    }
    if (first) sem_post(&thread->started);
    const double start_ms = period > 0 ? utils::get_time_ms() : 0.0;
    if (thread->runnable == nullptr) {
      YCONSOLE_WARN("none task nor runnable supplied - exiting thread");
      return nullptr;
    }
    thread->takeWakeups();
    thread->runnable->run(thread);
    if (period > 0) {
      // The rest of the period, so that runs begin about every period;
      // 1 ms when the run took longer than the period.
      const double elapsed = utils::get_time_ms() - start_ms;
      if (elapsed > period) {
        sleep(1);
      } else {
        thread->pause(static_cast<uint32_t>(period - elapsed));
      }
    }
    if (thread->getState() != RUNNING) {
      thread->runnable->cleanup();
      return nullptr;
    }
  }
}

// A worker still STARTING is first waited for until it has taken its first
// step; the semaphore is posted back at once, so it stays open for others.
void YThread::stopNonBlocking() {
  if (getState() == STARTING) {
    while (sem_wait(&started) != 0 && errno == EINTR) {
    }
    sem_post(&started);
  }
  YMutexLock lock(statusMutex);
  if (state == RUNNING) {
    state = STOPPING;
    wake();
  }
}

void YThread::stop() {
  stopNonBlocking();
  waitJoin();
}

void YThread::cancel() { stop(); }

// The state becomes DONE before the join, so a later waitJoin (or stop, or
// the destructor) finds nothing to join: the worker is joined exactly once.
bool YThread::waitJoin() {
  {
    YMutexLock lock(statusMutex);
    if (state != STARTING && state != RUNNING && state != STOPPING) return false;
    state = DONE;
  }
  wake();
  return pthread_join(osthread, nullptr) == 0;
}

// A wake() during the run ends the pause at once, which is what it asked
// for. A stop whose post a run start took sets the state first, which the
// pause looks at before it waits.
void YThread::pause(uint32_t timeout_ms) {
  if (getState() != RUNNING) return;
  const timespec deadline = deadlineAfter(timeout_ms);
  while (sem_clockwait(&wakeup, CLOCK_MONOTONIC, &deadline) != 0 && errno == EINTR) {
  }
}

// Every wake() made before a run is served by that run.
void YThread::takeWakeups() {
  while (sem_trywait(&wakeup) == 0) {
  }
}

void YThread::wake() { sem_post(&wakeup); }

bool YThread::getRunning() {
  const YThreadState current = getState();
  return current == STARTING || current == RUNNING;
}

YThreadState YThread::getState() {
  YMutexLock lock(statusMutex);
  return state;
}

void YThread::setState(YThreadState newState) {
  YMutexLock lock(statusMutex);
  state = newState;
}

// nanosleep rather than a microsecond count, so that long sleeps cannot wrap
// around; an interrupted sleep goes on for the time that is left.
void YThread::sleep(uint32_t timeout_ms) {
  timespec remaining{static_cast<time_t>(timeout_ms / 1000),
                     static_cast<long>(timeout_ms % 1000) * 1000000L};
  while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
  }
}

void YThread::yield() { sleep(1); }

os_thread_t YThread::self() { return pthread_self(); }
