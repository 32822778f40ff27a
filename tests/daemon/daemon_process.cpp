#include "daemon_process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "testutil/exec_args.h"
#include "testutil/tied_child.h"

extern char** environ;

namespace daemontest {

namespace {

bool startsWith(const char* text, const std::string& start) {
  return std::strncmp(text, start.c_str(), start.size()) == 0;
}

// This process's environment without YL_LOGCFG and JOURNAL_STREAM, then
// YL_LOGCFG=logConfig if given. The thread sanitizer's options gain
// atexit_sleep_ms=0: its second of sleep at every exit would otherwise
// count as part of the daemon's stop.
std::vector<std::string> childEnvironment(const std::optional<std::string>& logConfig) {
  const std::string logVariable = "YL_LOGCFG=", journal = "JOURNAL_STREAM=", tsan = "TSAN_OPTIONS=";
  std::vector<std::string> env;
  std::string tsanOptions;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (startsWith(*entry, tsan))
      tsanOptions = std::string(*entry + tsan.size()) + ":";
    else if (!startsWith(*entry, logVariable) && !startsWith(*entry, journal))
      env.push_back(*entry);
  }
  env.push_back(tsan + tsanOptions + "atexit_sleep_ms=0");
  if (logConfig) env.push_back(logVariable + *logConfig);
  return env;
}

// "<device>:<inode>" of fd, as the service manager names the journal's stream.
std::string streamName(int fd) {
  struct stat info {};
  fstat(fd, &info);
  return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
}

int millisecondsUntil(DaemonProcess::Clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - DaemonProcess::Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// The relay of Launch::ownPidNamespace, run in the forked child: the daemon
// it forks is PID 1 of the new namespace.
[[noreturn]] void relayToDaemonInNewPidNamespace(char** argv, char** envp) {
  sigset_t relayed;
  sigemptyset(&relayed);
  for (const int signo : {SIGTERM, SIGINT, SIGHUP, SIGCHLD}) sigaddset(&relayed, signo);
  sigprocmask(SIG_BLOCK, &relayed, nullptr);
  if (unshare(CLONE_NEWPID) != 0) _exit(126);
  const pid_t daemon = fork();
  if (daemon == 0) {
    // Tied to the relay by hand: its parent is outside its namespace, so
    // getppid() cannot tell whether the relay is still there.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    execve(argv[0], argv, envp);
    _exit(127);
  }
  for (;;) {
    int signo = 0;
    if (sigwait(&relayed, &signo) != 0) continue;
    if (signo != SIGCHLD) {
      ::kill(daemon, signo);
      continue;
    }
    int status = 0;
    if (waitpid(daemon, &status, WNOHANG) == daemon)
      _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  }
}

// Writes to the pipe's writing end until it takes no more; fd stays blocking.
void fillPipe(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  const std::string chunk(4096, 'x');
  while (write(fd, chunk.data(), chunk.size()) > 0) {
  }
  fcntl(fd, F_SETFL, flags);
}

// In the forked child: the limits, then the user of Launch::ownUser, which
// the parent named (the child's own pid would give another).
void takeLimitsAndUser(const Launch& launch, uid_t user) {
  for (const auto& [resource, value] : launch.limits) {
    const rlimit limit{value, value};
    if (setrlimit(resource, &limit) != 0) _exit(126);
  }
  if (launch.ownUser && (setgroups(0, nullptr) != 0 || setgid(user) != 0 || setuid(user) != 0))
    _exit(126);
}

}  // namespace

std::string daemonPath() { return DORVANE_DAEMON_PATH; }

uid_t ownUserId() { return static_cast<uid_t>(100000000 + getpid()); }

bool pidNamespacesPermitted() {
  const pid_t pid = fork();
  if (pid == 0) _exit(unshare(CLONE_NEWPID) == 0 ? 0 : 1);
  int status = 0;
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

DaemonProcess::~DaemonProcess() {
  if (running()) kill();
  closeOutput();
  std::fputs(errors().c_str(), stderr);
  if (errFd_ >= 0) close(errFd_);
}

bool DaemonProcess::start(const std::vector<std::string>& args,
                          const std::optional<std::string>& logConfig, const Launch& launch) {
  std::vector<std::string> argvStrings{daemonPath()};
  argvStrings.insert(argvStrings.end(), args.begin(), args.end());
  int fds[2];
  int errFds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  if (pipe2(errFds, O_CLOEXEC) != 0) {
    close(fds[0]);
    close(fds[1]);
    return false;
  }
  std::vector<std::string> envStrings = childEnvironment(logConfig);
  if (launch.journalConsole) envStrings.push_back("JOURNAL_STREAM=" + streamName(fds[1]));
  std::vector<char*> argv = testutil::cStrings(argvStrings);
  std::vector<char*> envp = testutil::cStrings(envStrings);
  if (launch.unreadConsole) {
    close(fds[0]);
    fds[0] = -1;
  }
  if (launch.fullConsole) {
    fillPipe(fds[1]);
    unreadFd_ = fds[0];
    fds[0] = -1;
  }
  const uid_t user = ownUserId();
  // The daemon never ends by itself: it goes with the test, however the
  // test ends (a crash included).
  const pid_t pid = testutil::forkTiedChild();
  if (pid == 0) {
    const int devNull = open("/dev/null", O_RDONLY);
    dup2(devNull, STDIN_FILENO);
    dup2(fds[1], STDOUT_FILENO);
    dup2(launch.journalConsole ? fds[1] : errFds[1], STDERR_FILENO);
    takeLimitsAndUser(launch, user);
    if (launch.ownPidNamespace) relayToDaemonInNewPidNamespace(argv.data(), envp.data());
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close(fds[1]);
  close(errFds[1]);
  fcntl(errFds[0], F_SETFL, O_NONBLOCK);
  if (pid < 0) {
    if (fds[0] >= 0) close(fds[0]);
    close(errFds[0]);
    return false;
  }
  pid_ = pid;
  outFd_ = fds[0];
  errFd_ = errFds[0];
  return true;
}

bool DaemonProcess::readSome(Clock::time_point deadline) {
  drainErrors();
  if (outFd_ < 0) return false;
  // Standard error is watched too, so that a daemon writing much of it
  // never blocks on a full pipe while the test waits for its output.
  pollfd pfds[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
  if (poll(pfds, 2, millisecondsUntil(deadline)) <= 0) return true;
  drainErrors();
  if (pfds[0].revents == 0) return true;
  char chunk[4096];
  const ssize_t got = read(outFd_, chunk, sizeof chunk);
  if (got <= 0) {
    closeOutput();
    return false;
  }
  output_.append(chunk, static_cast<size_t>(got));
  return true;
}

bool DaemonProcess::waitForOutput(const std::function<bool(const std::string&)>& done,
                                  std::chrono::milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  while (!done(output_) && Clock::now() < deadline && readSome(deadline)) {
  }
  return done(output_);
}

std::optional<int> DaemonProcess::waitForExit(std::chrono::milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  while (Clock::now() < deadline && readSome(deadline)) {
  }
  while (running() && Clock::now() < deadline) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      if (WIFEXITED(status)) waitStatus_ = WEXITSTATUS(status);
    } else {
      drainErrors();
      usleep(10000);
    }
  }
  if (running()) kill();
  drainErrors();
  return waitStatus_;
}

bool DaemonProcess::signal(int signo) { return running() && ::kill(pid_, signo) == 0; }

void DaemonProcess::kill() {
  if (!running()) return;
  ::kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(2);
  while (Clock::now() < deadline && readSome(deadline)) {
  }
  drainErrors();
}

const std::string& DaemonProcess::errors() {
  drainErrors();
  return errors_;
}

void DaemonProcess::drainErrors() {
  char chunk[4096];
  ssize_t got = 0;
  while (errFd_ >= 0 && (got = read(errFd_, chunk, sizeof chunk)) > 0)
    errors_.append(chunk, static_cast<size_t>(got));
  if (got == 0 && errFd_ >= 0) {  // the daemon has closed it: stop watching
    close(errFd_);
    errFd_ = -1;
  }
}

void DaemonProcess::closeOutput() {
  if (outFd_ >= 0) close(outFd_);
  outFd_ = -1;
  if (unreadFd_ >= 0) close(unreadFd_);
  unreadFd_ = -1;
}

}  // namespace daemontest
