// Load on the recognition server over loopback TCP, against the real library
// in this process: persistent clients that send PING in a loop, and short
// connections (connect, PING, PONG, close). Each case creates one server, runs
// its client threads for kDuration and reports requests per second, p50/p99
// latency and the share of clients served. Every case runs one iteration; the
// client threads belong to the case that starts them.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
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

// What one client saw: the latency of each answered request and whether it
// was ever answered or turned away ("BUSY", closed, refused).
struct Tally {
  std::vector<int64_t> latenciesNs;
  int64_t clients = 0;  // connections made (one for a persistent client)
  int64_t served = 0;   // connections that got at least one "PONG"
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

// A server on a free port (ephemeral ports may be taken; try several).
DorvaneLightServer* startServer(int conns, int& port) {
  for (port = 52100; port < 52200; ++port) {
    DorvaneLightServerConfig config{port, conns, kThreads, kThreadQueueSize, kQueueTimeoutMs};
    if (DorvaneLightServer* server = dorvaneLightServer_create(&config)) return server;
  }
  return nullptr;
}

double percentileUs(std::vector<int64_t>& sorted, double share) {
  if (sorted.empty()) return 0;
  const size_t index = std::min(sorted.size() - 1, static_cast<size_t>(share * sorted.size()));
  return static_cast<double>(sorted[index]) / 1000.0;
}

void report(benchmark::State& state, std::vector<Tally>& tallies, double seconds) {
  std::vector<int64_t> all;
  int64_t clients = 0, served = 0;
  for (Tally& tally : tallies) {
    all.insert(all.end(), tally.latenciesNs.begin(), tally.latenciesNs.end());
    clients += tally.clients;
    served += tally.served;
  }
  std::sort(all.begin(), all.end());
  state.counters["req_per_s"] = static_cast<double>(all.size()) / seconds;
  state.counters["p50_us"] = percentileUs(all, 0.50);
  state.counters["p99_us"] = percentileUs(all, 0.99);
  state.counters["served_share"] = clients > 0 ? static_cast<double>(served) / clients : 0;
  state.counters["clients"] = static_cast<double>(clients);
}

template <typename Client>
void runLoad(benchmark::State& state, int conns, int clientThreads, Client client) {
  int port = 0;
  DorvaneLightServer* server = startServer(conns, port);
  if (server == nullptr) {
    state.SkipWithError("no server could be created");
    return;
  }
  for (auto _ : state) {
    std::atomic<bool> stop{false};
    std::vector<Tally> tallies(static_cast<size_t>(clientThreads));
    std::vector<std::thread> threads;
    const Clock::time_point start = Clock::now();
    for (Tally& tally : tallies) threads.emplace_back([&, port] { client(port, stop, tally); });
    std::this_thread::sleep_for(kDuration);
    stop = true;
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    for (std::thread& thread : threads) thread.join();
    state.SetIterationTime(seconds);
    report(state, tallies, seconds);
  }
  dorvaneLightServer_destroy(server);
}

void BM_LightPersistentClients(benchmark::State& state) {
  const int clients = static_cast<int>(state.range(0));
  runLoad(state, std::max(kMinConns, clients), clients, persistentClient);
}
BENCHMARK(BM_LightPersistentClients)
    ->ArgName("clients")
    ->Arg(10)
    ->Arg(64)
    ->Arg(200)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

void BM_LightShortConnections(benchmark::State& state) {
  runLoad(state, kMinConns, static_cast<int>(state.range(0)), shortConnectionsClient);
}
BENCHMARK(BM_LightShortConnections)
    ->ArgName("clients")
    ->Arg(kShortClients)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace
