// A server of the load benchmark in a child process of its own, pinned to
// the CPUs it is given, so that its CPU time is its own: a program started
// by exec on a port below the kernel's ephemeral range, or the floor in a
// forked child. The object owns the child: destruction ends it by its pid
// (SIGTERM, SIGKILL if it has not ended after ten seconds) and reaps it.
// One thread uses it.
#pragma once

#include <sched.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace bench {

class ServerProcess {
 public:
  // The program's arguments (argv[0] first) for a given port.
  using Arguments = std::function<std::vector<std::string>(int port)>;

  // Starts the program on the first free port that it then answers "PING"
  // on; null when no port worked. `environment` is the child's whole
  // environment ("NAME=value"); it runs in `dir`.
  static std::unique_ptr<ServerProcess> startProgram(const std::string& path,
                                                     const Arguments& arguments,
                                                     const std::vector<std::string>& environment,
                                                     const std::string& dir, const cpu_set_t& cpus);
  // The floor on the first free port; null when none could be listened on.
  static std::unique_ptr<ServerProcess> startFloor(const cpu_set_t& cpus);

  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  int port() const { return port_; }
  // The user and system time of all its threads so far, in nanoseconds (in
  // clock ticks: 10 ms steps on most kernels).
  int64_t cpuNs() const;

 private:
  ServerProcess(pid_t pid, int port) : pid_(pid), port_(port) {}

  const pid_t pid_;
  const int port_;
};

// Whether a server on the port answers "PING\r\n" with "PONG" or "+PONG"
// within timeoutMs.
bool answersPing(int port, int timeoutMs);

}  // namespace bench
