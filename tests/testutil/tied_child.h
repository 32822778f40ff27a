// Forks a child process that the kernel kills (SIGKILL) when the forking
// thread ends, so that a process a test starts never outlives the test,
// however the test ends. For the test thread that owns the child.
#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <unistd.h>

namespace testutil {

// fork()'s result: 0 in the child, which then sets up its descriptors and
// execs; the child's pid in the parent; -1 when no child was made.
inline pid_t forkTiedChild() {
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // A parent gone before prctl took effect would never kill the child.
    if (getppid() != parent) _exit(127);
  }
  return pid;
}

}  // namespace testutil
