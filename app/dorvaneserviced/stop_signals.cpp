#include "app/dorvaneserviced/stop_signals.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>

namespace {

// The signal thread only polls, reads and, at a forced end, writes the
// log's queued lines: a small stack keeps it within a tight address-space
// limit.
const size_t kSignalThreadStack = size_t{256} * 1024;

// The system's text for an error number, as strerror gives it, read
// thread-safely.
std::string systemError(int error) {
  return std::error_code(error, std::system_category()).message();
}

sigset_t daemonSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  return set;
}

// Takes one pending signal off fd; 0 when none could be read.
int takeSignal(int fd) {
  signalfd_siginfo info{};
  if (read(fd, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) return 0;
  return static_cast<int>(info.ssi_signo);
}

// poll()'s time-out for deadline: -1 for none (max), else milliseconds
// rounded up, so that the wait never ends just before it.
int pollTimeout(StopSignals::Clock::time_point deadline) {
  if (deadline == StopSignals::Clock::time_point::max()) return -1;
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(deadline - StopSignals::Clock::now());
  return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, 1 << 30));
}

}  // namespace

void blockDaemonSignals() {
  const sigset_t set = daemonSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

StopSignals* StopSignals::start(EndAtOnce endAtOnce, std::string& why) {
  const sigset_t set = daemonSignals();
  const int signalFd = signalfd(-1, &set, SFD_CLOEXEC);
  if (signalFd < 0) {
    why = "cannot make the signal descriptor: " + systemError(errno);
    return nullptr;
  }
  auto* signals = new StopSignals(signalFd, endAtOnce);
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kSignalThreadStack);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  const int error = pthread_create(
      &thread, &attributes,
      [](void* self) -> void* {
        static_cast<StopSignals*>(self)->watch();
        return nullptr;
      },
      signals);
  pthread_attr_destroy(&attributes);
  if (error != 0) {
    why = "cannot start the signal thread: " + systemError(error);
    delete signals;
    close(signalFd);
    return nullptr;
  }
  pthread_setname_np(thread, "stop_signals");
  return signals;
}

int StopSignals::waitForStop() {
  std::unique_lock<std::mutex> lock(mutex_);
  starting_ = false;
  stopAsked_.wait(lock, [this] { return stopSignal_ != 0; });
  return stopSignal_;
}

bool StopSignals::starting() {
  const std::lock_guard<std::mutex> lock(mutex_);
  return starting_;
}

void StopSignals::watch() {
  int first = 0;
  Clock::time_point firstAt;
  for (;;) {
    // After the first signal, a start still running is waited for until
    // the grace has passed.
    const Clock::time_point deadline =
        first != 0 && starting() ? firstAt + kStartGrace : Clock::time_point::max();
    const int signo = nextStopSignal(deadline);
    const auto sinceFirst = [&] {
      return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - firstAt);
    };
    if (signo == 0) {
      if (starting()) endAtOnce_(first, 0, sinceFirst());
    } else if (first == 0) {
      first = signo;
      firstAt = Clock::now();
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopSignal_ = signo;
      }
      stopAsked_.notify_all();
    } else {
      endAtOnce_(first, signo, sinceFirst());
    }
  }
}

int StopSignals::nextStopSignal(Clock::time_point deadline) const {
  for (;;) {
    pollfd entry{signalFd_, POLLIN, 0};
    const int ready = poll(&entry, 1, pollTimeout(deadline));
    if (ready < 0) {
      if (errno != EINTR) usleep(1000);  // out of memory for a moment: try again
      continue;
    }
    if (ready == 0) return 0;
    const int signo = takeSignal(signalFd_);
    if (signo == SIGTERM || signo == SIGINT) return signo;
  }
}
