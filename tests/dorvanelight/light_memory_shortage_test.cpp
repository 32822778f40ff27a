// The stand-in when memory runs out, over real TCP on 127.0.0.1: a server
// process whose address space is capped just above what it uses once
// started takes a connect flood, four connection loops sharing it. The
// clients it has no memory for are refused or closed; the process lives on,
// serves the next client and stops on SIGTERM with status 0. The server runs
// in a child process of its own, since the cap cannot be taken back.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "dorvane_light_api_server.h"
#include "dorvanelight/light_client.h"

namespace lighttest {
namespace {

// The sanitizers' shadow memory needs terabytes of address space.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define DORVANE_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define DORVANE_SANITIZED 1
#endif
#endif
#ifdef DORVANE_SANITIZED
constexpr bool kCanCapAddressSpace = false;
#else
constexpr bool kCanCapAddressSpace = true;
#endif

constexpr int kFloodClients = 8000;
// Address space the server gets beyond what it holds once started.
constexpr rlim_t kSpareBytes = 1 << 20;

// The process's address space in bytes, as the cap counts it.
rlim_t addressSpace() {
  unsigned long pages = 0;
  FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr) return 0;
  if (std::fscanf(statm, "%lu", &pages) != 1) pages = 0;
  std::fclose(statm);
  return static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
}

void raiseDescriptorLimit() {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}

// The child: starts the server (4 loops), sends its port up the pipe, caps
// its address space, and on SIGTERM destroys the server and exits with 0
// (1 when the server would not start, 2 when its destroy failed).
[[noreturn]] void serveCapped(int portPipe) {
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &term, nullptr);  // before the server's threads exist
  setenv("DORVANE_LIGHT_LOOPS", "4", 1);
  raiseDescriptorLimit();
  DorvaneLightServerConfig config = lighttest::settings(kFloodClients + 100, 4, 100, 0);
  DorvaneLightServer* server = nullptr;
  for (int attempt = 0; attempt < 20 && server == nullptr; ++attempt) {
    config.port = testutil::freePort();
    server = dorvaneLightServer_create(&config);
  }
  if (server == nullptr) _exit(1);
  const rlimit cap{addressSpace() + kSpareBytes, RLIM_INFINITY};
  setrlimit(RLIMIT_AS, &cap);
  if (write(portPipe, &config.port, sizeof config.port) != sizeof config.port) _exit(1);
  int signal = 0;
  sigwait(&term, &signal);
  _exit(dorvaneLightServer_destroy(server) == 0 ? 0 : 2);
}

// The child's exit status, or -1 for an end by a signal; waits up to
// timeout.
int statusWithin(pid_t child, std::chrono::seconds timeout, int* signalled) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    if (waitpid(child, &status, WNOHANG) == child) {
      *signalled = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      *signalled = SIGKILL;
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

TEST(LightMemoryShortageTest, ConnectFloodUnderAddressSpaceCapCostsOnlyClientsWithoutMemory) {
  if (!kCanCapAddressSpace) GTEST_SKIP() << "no address space cap under a sanitizer";
  raiseDescriptorLimit();
  int portPipe[2];
  ASSERT_EQ(pipe(portPipe), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(portPipe[0]);
    serveCapped(portPipe[1]);
  }
  close(portPipe[1]);
  int port = 0;
  const bool started = read(portPipe[0], &port, sizeof port) == sizeof port;
  close(portPipe[0]);
  int signalled = 0;
  if (!started) {
    ADD_FAILURE() << "server did not start, status "
                  << statusWithin(child, std::chrono::seconds(10), &signalled);
    return;
  }

  {
    std::vector<std::unique_ptr<LineClient>> flood;
    flood.reserve(kFloodClients);
    for (int i = 0; i < kFloodClients; ++i) {
      flood.push_back(std::make_unique<LineClient>(port));
      if (!flood.back()->connected()) break;
      flood.back()->send("PING\n");
    }
  }  // the clients close

  // Still there, and serving once the flood has gone.
  bool servedAfter = false;
  for (int attempt = 0; attempt < 50 && !servedAfter && waitpid(child, nullptr, WNOHANG) == 0;
       ++attempt) {
    LineClient next(port);
    servedAfter = lighttest::served(next);
  }
  EXPECT_TRUE(servedAfter) << "no PONG after the flood";

  kill(child, SIGTERM);
  const int status = statusWithin(child, std::chrono::seconds(60), &signalled);
  EXPECT_EQ(status, 0) << "signal " << signalled;
}

}  // namespace
}  // namespace lighttest
