// Load on the recognition server over loopback TCP, against the real library
// in this process, beside a floor: a minimal one-thread epoll server that
// answers every line with "PONG" and does nothing else. The clients are
// persistent ones that send PING in a loop, and short connections (connect,
// PING, PONG, close). Each case creates one server, runs its client threads
// for kDuration and reports requests per second, p50/p99 latency, the share
// of clients served and the server's CPU time per request. Every case runs
// one iteration; the client threads belong to the case that starts them.
#include <benchmark/benchmark.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "dorvane_light_api_server.h"
#include "tests/testutil/tcp_client.h"

namespace {

using Clock = std::chrono::steady_clock;
using testutil::LineClient;

constexpr auto kDuration = std::chrono::seconds(10);
constexpr int kThreads = 8;
constexpr int kThreadQueueSize = 32;
constexpr int kQueueTimeoutMs = 100;
constexpr int kMinConns = 64;
// Client threads of the short-connection case.
constexpr int kShortClients = 16;
// How often a client waiting for a reply looks at the stop flag.
constexpr int kStopCheckMs = 100;
// How many ports the servers may try.
constexpr int kPortsToTry = 100;

int64_t threadCpuNs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

int64_t processCpuNs() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto ns = [](const timeval& t) {
    return int64_t{t.tv_sec} * 1000000000 + t.tv_usec * 1000;
  };
  return ns(usage.ru_utime) + ns(usage.ru_stime);
}

// The first port the servers try: just below the kernel's ephemeral range,
// or above it when it starts low. A client socket is never given a port
// from there, so no client connects to itself on the server's port.
int firstPort() {
  int low = 32768, high = 60999;
  std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
  range >> low >> high;
  return low > 1024 + kPortsToTry ? low - kPortsToTry : high + 1;
}

// The floor: one thread, one epoll set holding the listening socket, the
// connections and a stop descriptor; every complete line gets "PONG".
class EpollFloorServer {
 public:
  EpollFloorServer() {
    for (int port = firstPort(); port < firstPort() + kPortsToTry && listenFd_ < 0; ++port) {
      listenFd_ = listenOn(port);
      port_ = port;
    }
    epoll_event event{EPOLLIN, {}};
    event.data.fd = listenFd_;
    epoll_ctl(epollFd_, EPOLL_CTL_ADD, listenFd_, &event);
    event.data.fd = stopFd_;
    epoll_ctl(epollFd_, EPOLL_CTL_ADD, stopFd_, &event);
    thread_ = std::thread([this] { run(); });
  }
  ~EpollFloorServer() {
    const uint64_t one = 1;
    const ssize_t written = write(stopFd_, &one, sizeof one);  // an eventfd takes it whole
    static_cast<void>(written);
    thread_.join();
    for (const auto& connection : pending_) close(connection.first);
    close(listenFd_);
    close(epollFd_);
    close(stopFd_);
  }
  EpollFloorServer(const EpollFloorServer&) = delete;
  EpollFloorServer& operator=(const EpollFloorServer&) = delete;

  int port() const { return listenFd_ >= 0 ? port_ : 0; }

 private:
  static int listenOn(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int on = 1;
    sockaddr_in address = testutil::loopback(port);
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        listen(fd, SOMAXCONN) == 0)
      return fd;
    close(fd);
    return -1;
  }

  void run() {
    epoll_event events[64];
    while (true) {
      const int n = epoll_wait(epollFd_, events, 64, -1);
      for (int i = 0; i < n; ++i) {
        const int fd = events[i].data.fd;
        if (fd == stopFd_) return;
        if (fd == listenFd_) {
          acceptAll();
        } else {
          answer(fd);
        }
      }
    }
  }

  void acceptAll() {
    int fd;
    while ((fd = accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0) {
      epoll_event event{EPOLLIN, {}};
      event.data.fd = fd;
      epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &event);
      pending_[fd];
    }
  }

  void answer(int fd) {
    char chunk[4096];
    const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (n <= 0) {
      close(fd);
      pending_.erase(fd);
      return;
    }
    std::string& pending = pending_[fd];
    pending.append(chunk, static_cast<size_t>(n));
    std::string replies;
    for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
      pending.erase(0, end + 1);
      replies += "PONG\n";
    }
    if (!replies.empty()) send(fd, replies.data(), replies.size(), MSG_NOSIGNAL);
  }

  int listenFd_ = -1;
  int port_ = 0;
  const int epollFd_ = epoll_create1(EPOLL_CLOEXEC);
  const int stopFd_ = eventfd(0, EFD_CLOEXEC);
  std::unordered_map<int, std::string> pending_;  // unfinished line of each connection
  std::thread thread_;
};

// The library's server on the first port it can listen on.
class LibraryServer {
 public:
  explicit LibraryServer(int conns) {
    for (int port = firstPort(); port < firstPort() + kPortsToTry && server_ == nullptr; ++port) {
      DorvaneLightServerConfig config{port, conns, kThreads, kThreadQueueSize, kQueueTimeoutMs};
      server_ = dorvaneLightServer_create(&config);
      port_ = port;
    }
  }
  ~LibraryServer() {
    if (server_ != nullptr) dorvaneLightServer_destroy(server_);
  }
  LibraryServer(const LibraryServer&) = delete;
  LibraryServer& operator=(const LibraryServer&) = delete;

  int port() const { return server_ != nullptr ? port_ : 0; }

 private:
  DorvaneLightServer* server_ = nullptr;
  int port_ = 0;
};

// What one client saw: the latency of each answered request and whether it
// was ever answered or turned away ("BUSY", closed, refused).
struct Tally {
  std::vector<int64_t> latenciesNs;
  int64_t clients = 0;  // connections made (one for a persistent client)
  int64_t served = 0;   // connections that got at least one "PONG"
  int64_t cpuNs = 0;    // CPU time of the client's thread
};

// One timed PING on an open connection; false when it got no "PONG" before
// the stop (a reply that comes once the others have left does not count).
bool timedPing(LineClient& connection, const std::atomic<bool>& stop, Tally& tally) {
  const Clock::time_point start = Clock::now();
  if (!connection.send("PING\n")) return false;
  std::optional<std::string> reply;
  while (!reply && !stop.load(std::memory_order_relaxed) && !connection.closedByServer(0))
    reply = connection.readLine(kStopCheckMs);
  if (reply != "PONG" || stop.load(std::memory_order_relaxed)) return false;
  tally.latenciesNs.push_back(std::chrono::nanoseconds(Clock::now() - start).count());
  return true;
}

void persistentClient(int port, const std::atomic<bool>& stop, Tally& tally) {
  LineClient connection(port);
  tally.clients = 1;
  if (!connection.connected()) return;
  while (!stop.load(std::memory_order_relaxed) && timedPing(connection, stop, tally))
    tally.served = 1;
}

void shortConnectionsClient(int port, const std::atomic<bool>& stop, Tally& tally) {
  while (!stop.load(std::memory_order_relaxed)) {
    LineClient connection(port);
    ++tally.clients;
    if (connection.connected() && timedPing(connection, stop, tally)) ++tally.served;
  }
}

using ClientLoop = void (*)(int, const std::atomic<bool>&, Tally&);

double percentileUs(std::vector<int64_t>& sorted, double share) {
  if (sorted.empty()) return 0;
  const size_t index = std::min(sorted.size() - 1, static_cast<size_t>(share * sorted.size()));
  return static_cast<double>(sorted[index]) / 1000.0;
}

// processCpuNs is what the whole process used meanwhile; the server's share
// is that less the client threads' own.
void report(benchmark::State& state, std::vector<Tally>& tallies, double seconds,
            int64_t processCpuNs) {
  std::vector<int64_t> all;
  int64_t clients = 0, served = 0, serverCpuNs = processCpuNs;
  for (Tally& tally : tallies) {
    all.insert(all.end(), tally.latenciesNs.begin(), tally.latenciesNs.end());
    clients += tally.clients;
    served += tally.served;
    serverCpuNs -= tally.cpuNs;
  }
  std::sort(all.begin(), all.end());
  state.counters["req_per_s"] = static_cast<double>(all.size()) / seconds;
  state.counters["p50_us"] = percentileUs(all, 0.50);
  state.counters["p99_us"] = percentileUs(all, 0.99);
  state.counters["served_share"] = clients > 0 ? static_cast<double>(served) / clients : 0;
  state.counters["clients"] = static_cast<double>(clients);
  state.counters["server_cpu_us_per_req"] =
      all.empty() ? 0 : static_cast<double>(serverCpuNs) / 1000.0 / static_cast<double>(all.size());
}

template <typename Server>
void runLoad(benchmark::State& state, Server& server, int clientThreads, ClientLoop client) {
  const int port = server.port();
  if (port == 0) {
    state.SkipWithError("no server could be started");
    return;
  }
  for (auto _ : state) {
    std::atomic<bool> stop{false};
    std::vector<Tally> tallies(static_cast<size_t>(clientThreads));
    std::vector<std::thread> threads;
    const int64_t cpuAtStart = processCpuNs();
    const Clock::time_point start = Clock::now();
    for (Tally& tally : tallies) {
      threads.emplace_back([&, port] {
        client(port, stop, tally);
        tally.cpuNs = threadCpuNs();
      });
    }
    std::this_thread::sleep_for(kDuration);
    stop = true;
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    for (std::thread& thread : threads) thread.join();
    state.SetIterationTime(seconds);
    report(state, tallies, seconds, processCpuNs() - cpuAtStart);
  }
}

int persistentConns(int clients) { return std::max(kMinConns, clients); }

void BM_LightPersistentClients(benchmark::State& state) {
  const int clients = static_cast<int>(state.range(0));
  LibraryServer server(persistentConns(clients));
  runLoad(state, server, clients, persistentClient);
}

void BM_FloorPersistentClients(benchmark::State& state) {
  EpollFloorServer server;
  runLoad(state, server, static_cast<int>(state.range(0)), persistentClient);
}

void BM_LightShortConnections(benchmark::State& state) {
  LibraryServer server(kMinConns);
  runLoad(state, server, static_cast<int>(state.range(0)), shortConnectionsClient);
}

void BM_FloorShortConnections(benchmark::State& state) {
  EpollFloorServer server;
  runLoad(state, server, static_cast<int>(state.range(0)), shortConnectionsClient);
}

void persistentArgs(benchmark::internal::Benchmark* b) {
  b->ArgName("clients")->Arg(10)->Arg(64)->Arg(200)->Iterations(1)->UseManualTime()->Unit(
      benchmark::kSecond);
}

void shortArgs(benchmark::internal::Benchmark* b) {
  b->ArgName("clients")
      ->Arg(kShortClients)
      ->Iterations(1)
      ->UseManualTime()
      ->Unit(benchmark::kSecond);
}

BENCHMARK(BM_LightPersistentClients)->Apply(persistentArgs);
BENCHMARK(BM_FloorPersistentClients)->Apply(persistentArgs);
BENCHMARK(BM_LightShortConnections)->Apply(shortArgs);
BENCHMARK(BM_FloorShortConnections)->Apply(shortArgs);

}  // namespace
