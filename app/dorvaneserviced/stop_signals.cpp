#include "app/dorvaneserviced/stop_signals.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace {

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

}  // namespace

void blockDaemonSignals() {
  const sigset_t set = daemonSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

StopWaiter::StopWaiter() {
  const sigset_t set = daemonSignals();
  signalFd_ = signalfd(-1, &set, SFD_CLOEXEC);
  // Without a way to take them, the signals end the process as by default.
  if (signalFd_ < 0) pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

StopWaiter::~StopWaiter() {
  if (signalFd_ >= 0) close(signalFd_);
}

int StopWaiter::waitForStopSignal() { return nextStopSignal(-1); }

int StopWaiter::runUnlessSignalled(const std::function<void()>& work) {
  const int doneFd = eventfd(0, EFD_CLOEXEC);
  if (doneFd < 0) {
    work();
    return 0;
  }
  // The thread holds its own copy of work, which may outlive the caller's.
  std::thread worker([work, doneFd] {
    work();
    eventfd_write(doneFd, 1);
  });
  const int signo = nextStopSignal(doneFd);
  if (signo == 0) {
    worker.join();
    close(doneFd);
  } else {
    // The caller ends the process while work runs on; doneFd stays open for it.
    worker.detach();
  }
  return signo;
}

int StopWaiter::nextStopSignal(int doneFd) {
  for (;;) {
    pollfd fds[2] = {{signalFd_, POLLIN, 0}, {doneFd, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return SIGTERM;  // no way left to wait: stop as if told to
    }
    if ((fds[1].revents & POLLIN) != 0) return 0;
    if ((fds[0].revents & POLLIN) == 0) continue;
    const int signo = takeSignal(signalFd_);
    if (signo == SIGTERM || signo == SIGINT) return signo;
  }
}
