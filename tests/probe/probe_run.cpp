/*
 * Runs the built probe once as a child process and returns its exit status and everything it
 * printed. Output goes to files in a temporary directory, not to pipes, so the child cannot block
 * on a full pipe while the parent waits.
 */
#include "probe_run.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "testutil/temp_dir.h"

extern char** environ;

namespace probetest {

ProbeRun runProbe(const std::vector<std::string>& args) {
  testutil::TempDir dir;
  const std::string outPath = dir.file("out");
  const std::string errPath = dir.file("err");
  std::vector<std::string> argv{DORVANE_PROBE_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> pointers;
  // These point into argv's strings, so argv must not change until the spawn.
  for (std::string& arg : argv) pointers.push_back(arg.data());
  pointers.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ProbeRun run;
  pid_t pid = -1;
  if (posix_spawn(&pid, pointers[0], &actions, nullptr, pointers.data(), environ) == 0) {
    int wait = 0;
    pid_t reaped;
    do {
      // A signal can interrupt the wait before the child has ended.
      reaped = waitpid(pid, &wait, 0);
    } while (reaped < 0 && errno == EINTR);
    // A failed spawn or a death by signal leaves run.status at its initial value.
    if (reaped == pid && WIFEXITED(wait)) run.status = WEXITSTATUS(wait);
  }
  posix_spawn_file_actions_destroy(&actions);
  // Read after the wait, when the output is complete, and before dir goes out of scope.
  run.out = testutil::readFile(outPath);
  run.err = testutil::readFile(errPath);
  return run;
}

}  // namespace probetest
