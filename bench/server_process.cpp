#include "bench/server_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "bench/epoll_floor.h"
#include "tests/testutil/exec_args.h"

namespace bench {
namespace {

using Clock = std::chrono::steady_clock;

// How many ports below the ephemeral range the servers may use.
constexpr int kPortsToTry = 100;
constexpr auto kStartWait = std::chrono::seconds(10);
constexpr auto kStopWait = std::chrono::seconds(10);
constexpr auto kPollStep = std::chrono::milliseconds(10);

// The first port to try: kPortsToTry below the kernel's ephemeral range, or
// just above it when it starts low. A client socket is never given a port
// from there, so no client connects to itself on a server's port.
int firstPort() {
  int low = 32768, high = 60999;
  std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
  range >> low >> high;
  return low > 1024 + kPortsToTry ? low - kPortsToTry : high + 1;
}

sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// A listening socket on 127.0.0.1:port, or -1.
int listenOn(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  const int on = 1;
  const sockaddr_in address = loopback(port);
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
      listen(fd, SOMAXCONN) == 0)
    return fd;
  close(fd);
  return -1;
}

bool portIsFree(int port) {
  const int fd = listenOn(port);
  if (fd < 0) return false;
  close(fd);
  return true;
}

// In the child after fork: its CPUs, stdin and stdout on /dev/null (the
// servers' own diagnostics stay on stderr).
void prepareChild(const cpu_set_t& cpus) {
  sched_setaffinity(0, sizeof cpus, &cpus);
  const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  dup2(null, STDIN_FILENO);
  dup2(null, STDOUT_FILENO);
}

bool hasExited(pid_t pid) {
  int status = 0;
  return waitpid(pid, &status, WNOHANG) == pid;
}

}  // namespace

bool answersPing(int port, int timeoutMs) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in address = loopback(port);
  std::string reply;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
      send(fd, "PING\r\n", 6, MSG_NOSIGNAL) == 6) {
    pollfd readable{fd, POLLIN, 0};
    char chunk[64];
    ssize_t n = 0;
    while (reply.find('\n') == std::string::npos && poll(&readable, 1, timeoutMs) == 1 &&
           (n = recv(fd, chunk, sizeof chunk, 0)) > 0)
      reply.append(chunk, static_cast<size_t>(n));
  }
  close(fd);
  return reply.rfind("PONG", 0) == 0 || reply.rfind("+PONG", 0) == 0;
}

std::unique_ptr<ServerProcess> ServerProcess::startProgram(
    const std::string& path, const Arguments& arguments,
    const std::vector<std::string>& environment, const std::string& dir, const cpu_set_t& cpus) {
  for (int port = firstPort(); port < firstPort() + kPortsToTry; ++port) {
    if (!portIsFree(port)) continue;
    std::vector<std::string> argv = arguments(port);
    std::vector<std::string> envp = environment;
    std::vector<char*> argvPointers = testutil::cStrings(argv);
    std::vector<char*> envpPointers = testutil::cStrings(envp);
    const pid_t pid = fork();
    if (pid == 0) {
      prepareChild(cpus);
      if (chdir(dir.c_str()) == 0) execve(path.c_str(), argvPointers.data(), envpPointers.data());
      _exit(127);
    }
    if (pid < 0) return nullptr;
    const Clock::time_point deadline = Clock::now() + kStartWait;
    bool exited = false;  // most likely another process took the port meanwhile
    while (!exited && Clock::now() < deadline) {
      if (answersPing(port, 1000))
        return std::unique_ptr<ServerProcess>(new ServerProcess(pid, port));
      exited = hasExited(pid);
      std::this_thread::sleep_for(kPollStep);
    }
    if (!exited) {  // still not answering after the wait
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  return nullptr;
}

std::unique_ptr<ServerProcess> ServerProcess::startFloor(const cpu_set_t& cpus) {
  for (int port = firstPort(); port < firstPort() + kPortsToTry; ++port) {
    const int listenFd = listenOn(port);
    if (listenFd < 0) continue;
    const pid_t pid = fork();
    if (pid == 0) {
      prepareChild(cpus);
      serveFloor(listenFd);
    }
    close(listenFd);
    if (pid < 0) return nullptr;
    return std::unique_ptr<ServerProcess>(new ServerProcess(pid, port));
  }
  return nullptr;
}

ServerProcess::~ServerProcess() {
  kill(pid_, SIGTERM);
  const Clock::time_point deadline = Clock::now() + kStopWait;
  while (!hasExited(pid_)) {
    if (Clock::now() >= deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      return;
    }
    std::this_thread::sleep_for(kPollStep);
  }
}

// Fields 14 and 15 of /proc/<pid>/stat, counted from the pid; the command
// name before them is in parentheses and may hold spaces, so the count
// starts after its closing one (with field 3, the state).
int64_t ServerProcess::cpuNs() const {
  std::ifstream file("/proc/" + std::to_string(pid_) + "/stat");
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 1));
  std::string skipped;
  for (int field = 3; field < 14; ++field) fields >> skipped;
  int64_t userTicks = 0, systemTicks = 0;
  fields >> userTicks >> systemTicks;
  return (userTicks + systemTicks) * 1000000000 / sysconf(_SC_CLK_TCK);
}

}  // namespace bench
