// Load on the stand-in recognition server, served by the daemon, beside two
// other servers of the same line protocol in the same run: Redis (from
// redis-server, when it is installed) as the peer, and the floor, a server
// of one thread and one epoll set that only answers "PONG". Each server is
// a child process pinned to the same two CPUs; one neutral client (one
// thread, epoll, bench/load_client.h) on a third CPU loads them in turn,
// interleaved over several rounds, and the medians are printed as a table
// with the ratios product/Redis (requests per second) and product/floor
// (server CPU per request). A last case loads the product alone with a
// work time per request against the ideal rate of its workers.
// Usage: light_load_bench [--rounds=N] [--seconds=S] [--warmup=S]
//        [--cpus=SERVER,SERVER,CLIENT] [--daemon=PATH] [--redis=PATH]
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "bench/load_client.h"
#include "bench/server_process.h"

extern char** environ;

namespace {

using bench::LoadClient;
using bench::LoadTally;
using bench::ServerProcess;

// The product's settings for every case: enough connections for every
// client, eight workers as the daemon's sample settings have.
constexpr int kProductConns = 256;
constexpr int kProductThreads = 8;
constexpr int kProductQueueSize = 32;
constexpr int kProductQueueTimeoutMs = 100;
// The work-time case: each request holds a worker this long, and this many
// closed-loop clients keep all workers busy.
constexpr int kWorkMs = 1;
constexpr int kWorkClients = 32;
constexpr int kPipelineDepth = 16;
constexpr int kClientCounts[] = {1, 10, 64, 200};

struct Options {
  int rounds = 5;
  double seconds = 2.0;
  double warmUpSeconds = 0.3;
  std::vector<int> cpus;  // two for the servers, then the client's
  std::string daemon = DORVANE_DAEMON_PATH;
  std::string redis;  // found on PATH when not given
};

// One measurement of one server in one case.
struct Sample {
  double requestsPerSecond = 0;
  double cpuUsPerRequest = 0;
  double p50Us = 0;
  int64_t refused = 0;
  int64_t closedByServer = 0;
  bool connected = false;
};

enum Server { kRedis, kFloor, kProduct, kServers };
const char* const kServerNames[kServers] = {"Redis", "floor", "product"};

struct Case {
  std::string title;
  int clients;
  int depth;
  std::vector<Sample> samples[kServers];  // one per round
};

// The servers start in their scratch folder, so a path given relative to
// where the benchmark was started is made absolute first.
std::string absolute(const std::string& path) {
  return std::filesystem::absolute(path).lexically_normal().string();
}

std::optional<Options> parseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    const size_t equals = argument.find('=');
    const std::string name = argument.substr(0, equals);
    const std::string value = equals == std::string::npos ? "" : argument.substr(equals + 1);
    if (name == "--rounds") {
      options.rounds = std::max(1, std::atoi(value.c_str()));
    } else if (name == "--seconds") {
      options.seconds = std::max(0.1, std::atof(value.c_str()));
    } else if (name == "--warmup") {
      options.warmUpSeconds = std::max(0.0, std::atof(value.c_str()));
    } else if (name == "--cpus") {
      std::istringstream list(value);
      for (std::string cpu; std::getline(list, cpu, ',');)
        options.cpus.push_back(std::atoi(cpu.c_str()));
      if (options.cpus.size() != 3) return std::nullopt;
    } else if (name == "--daemon") {
      options.daemon = absolute(value);
    } else if (name == "--redis") {
      options.redis = absolute(value);
    } else {
      return std::nullopt;
    }
  }
  return options;
}

// The last three CPUs this process may run on: two for the servers, the
// third from the end for the client. Empty when there are fewer.
std::vector<int> defaultCpus() {
  cpu_set_t allowed;
  sched_getaffinity(0, sizeof allowed, &allowed);
  std::vector<int> cpus;
  for (int cpu = CPU_SETSIZE - 1; cpu >= 0 && cpus.size() < 3; --cpu)
    if (CPU_ISSET(cpu, &allowed)) cpus.insert(cpus.begin(), cpu);
  if (cpus.size() < 3) return {};
  return {cpus[1], cpus[2], cpus[0]};
}

cpu_set_t cpuSet(const std::vector<int>& cpus) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int cpu : cpus) CPU_SET(cpu, &set);
  return set;
}

std::string onPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(std::string(path != nullptr ? path : "") + ":/usr/sbin:/usr/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const std::string candidate = dir + "/" + program;
    if (!dir.empty() && access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

// This process's environment without the log's and the stand-in's work
// time, plus `extra`.
std::vector<std::string> childEnvironment(const std::vector<std::string>& extra) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    if (text.rfind("YL_LOGCFG=", 0) != 0 && text.rfind("DORVANE_LIGHT_WORK_MS=", 0) != 0)
      environment.push_back(text);
  }
  environment.insert(environment.end(), extra.begin(), extra.end());
  return environment;
}

using OptionList = std::vector<std::pair<std::string, std::string>>;

// argv for the program: its path, then each option and its value.
std::vector<std::string> commandLine(const std::string& path, const OptionList& options) {
  std::vector<std::string> argv{path};
  for (const auto& [name, value] : options) {
    argv.push_back(name);
    argv.push_back(value);
  }
  return argv;
}

ServerProcess::Arguments redisArguments(const std::string& path, const std::string& dir) {
  return [path, dir](int port) {
    return commandLine(path, {{"--port", std::to_string(port)},
                              {"--bind", "127.0.0.1"},
                              {"--save", ""},
                              {"--appendonly", "no"},
                              {"--protected-mode", "no"},
                              {"--daemonize", "no"},
                              {"--dir", dir},
                              {"--logfile", ""}});
  };
}

ServerProcess::Arguments daemonArguments(const std::string& path) {
  return [path](int port) {
    return commandLine(path, {{"-p", std::to_string(port)},
                              {"-c", std::to_string(kProductConns)},
                              {"-t", std::to_string(kProductThreads)},
                              {"-q", std::to_string(kProductQueueSize)},
                              {"-o", std::to_string(kProductQueueTimeoutMs)}});
  };
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

double p50Us(std::vector<int64_t>& latenciesNs) {
  if (latenciesNs.empty()) return 0;
  const auto middle = latenciesNs.begin() + static_cast<std::ptrdiff_t>(latenciesNs.size() / 2);
  std::nth_element(latenciesNs.begin(), middle, latenciesNs.end());
  return static_cast<double>(*middle) / 1000.0;
}

std::string clientsText(int clients) {
  return std::to_string(clients) + (clients == 1 ? " client" : " clients");
}

// Connects the clients, runs the warm-up, then the measured interval with
// the server's CPU time read on either side of it.
Sample measure(const ServerProcess& server, int clients, int depth, const Options& options) {
  using Seconds = std::chrono::duration<double>;
  LoadClient client(server.port(), clients, depth);
  Sample sample;
  sample.connected = client.connected();
  if (!sample.connected) return sample;
  client.run(std::chrono::duration_cast<std::chrono::nanoseconds>(Seconds(options.warmUpSeconds)));
  const int64_t cpuBefore = server.cpuNs();
  LoadTally tally =
      client.run(std::chrono::duration_cast<std::chrono::nanoseconds>(Seconds(options.seconds)));
  const int64_t cpuNs = server.cpuNs() - cpuBefore;
  sample.requestsPerSecond = static_cast<double>(tally.answered) / tally.seconds;
  sample.cpuUsPerRequest =
      tally.answered > 0 ? static_cast<double>(cpuNs) / 1000.0 / static_cast<double>(tally.answered)
                         : 0;
  sample.p50Us = p50Us(tally.latenciesNs);
  sample.refused = tally.refused;
  sample.closedByServer = tally.closedByServer;
  return sample;
}

// The median over the rounds of one figure of one server.
double medianOf(const std::vector<Sample>& samples, double Sample::*figure) {
  std::vector<double> values;
  for (const Sample& sample : samples) values.push_back(sample.*figure);
  return median(values);
}

// The median over the rounds of the ratio a/b of one figure, round by round.
std::optional<double> medianRatio(const std::vector<Sample>& a, const std::vector<Sample>& b,
                                  double Sample::*figure) {
  std::vector<double> ratios;
  for (size_t round = 0; round < a.size() && round < b.size(); ++round)
    if (b[round].*figure > 0) ratios.push_back(a[round].*figure / b[round].*figure);
  if (ratios.empty()) return std::nullopt;
  return median(ratios);
}

std::string formatted(double value, const char* format) {
  char text[32];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

std::string cell(const std::vector<Sample>& samples, double Sample::*figure, const char* format) {
  return samples.empty() ? "-" : formatted(medianOf(samples, figure), format);
}

std::string ratioCell(std::optional<double> ratio) {
  return ratio ? formatted(*ratio, "%.2f") : "-";
}

void printTable(const std::vector<Case>& cases) {
  std::printf("\n%-24s | %9s %9s %9s %7s | %7s %7s %7s %7s | %7s %7s %7s\n", "", "Redis", "floor",
              "product", "product", "Redis", "floor", "product", "product", "Redis", "floor",
              "product");
  std::printf("%-24s | %9s %9s %9s %7s | %7s %7s %7s %7s | %7s %7s %7s\n", "case", "req/s", "req/s",
              "req/s", "/Redis", "us/req", "us/req", "us/req", "/floor", "p50 us", "p50 us",
              "p50 us");
  for (const Case& c : cases) {
    const auto& s = c.samples;
    std::printf("%-24s | %9s %9s %9s %7s | %7s %7s %7s %7s | %7s %7s %7s\n", c.title.c_str(),
                cell(s[kRedis], &Sample::requestsPerSecond, "%.0f").c_str(),
                cell(s[kFloor], &Sample::requestsPerSecond, "%.0f").c_str(),
                cell(s[kProduct], &Sample::requestsPerSecond, "%.0f").c_str(),
                ratioCell(medianRatio(s[kProduct], s[kRedis], &Sample::requestsPerSecond)).c_str(),
                cell(s[kRedis], &Sample::cpuUsPerRequest, "%.2f").c_str(),
                cell(s[kFloor], &Sample::cpuUsPerRequest, "%.2f").c_str(),
                cell(s[kProduct], &Sample::cpuUsPerRequest, "%.2f").c_str(),
                ratioCell(medianRatio(s[kProduct], s[kFloor], &Sample::cpuUsPerRequest)).c_str(),
                cell(s[kRedis], &Sample::p50Us, "%.1f").c_str(),
                cell(s[kFloor], &Sample::p50Us, "%.1f").c_str(),
                cell(s[kProduct], &Sample::p50Us, "%.1f").c_str());
  }
}

// Lines that were not "PONG", connections the server ended and clients that
// could not connect, summed over the rounds: none is expected.
void printTroubles(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    for (int server = 0; server < kServers; ++server) {
      int64_t refused = 0, closed = 0, unconnected = 0;
      for (const Sample& sample : c.samples[server]) {
        refused += sample.refused;
        closed += sample.closedByServer;
        unconnected += sample.connected ? 0 : 1;
      }
      if (refused + closed + unconnected > 0)
        std::printf(
            "note: %s, %s: %lld other replies, %lld connections ended by the server, "
            "%lld rounds not connected\n",
            c.title.c_str(), kServerNames[server], static_cast<long long>(refused),
            static_cast<long long>(closed), static_cast<long long>(unconnected));
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<Options> parsed = parseOptions(argc, argv);
  if (!parsed) {
    std::fprintf(stderr,
                 "usage: %s [--rounds=N] [--seconds=S] [--warmup=S] [--cpus=SERVER,SERVER,CLIENT] "
                 "[--daemon=PATH] [--redis=PATH]\n",
                 argv[0]);
    return 2;
  }
  Options options = *parsed;
  if (options.cpus.empty()) options.cpus = defaultCpus();
  if (options.redis.empty()) options.redis = onPath("redis-server");
  if (!options.redis.empty() && access(options.redis.c_str(), X_OK) != 0) options.redis.clear();
  if (access(options.daemon.c_str(), X_OK) != 0) {
    std::fprintf(stderr, "light_load_bench: no daemon at %s (build dorvaneserviced)\n",
                 options.daemon.c_str());
    return 1;
  }

  cpu_set_t serverCpus, clientCpus;
  sched_getaffinity(0, sizeof serverCpus, &serverCpus);
  clientCpus = serverCpus;
  if (options.cpus.empty()) {
    std::printf("fewer than 3 CPUs: nothing is pinned\n");
  } else {
    serverCpus = cpuSet({options.cpus[0], options.cpus[1]});
    clientCpus = cpuSet({options.cpus[2]});
    std::printf("servers on CPUs %d,%d; client on CPU %d\n", options.cpus[0], options.cpus[1],
                options.cpus[2]);
  }

  std::string scratchTemplate = (std::getenv("TMPDIR") != nullptr ? std::getenv("TMPDIR") : "/tmp");
  scratchTemplate += "/light_load_bench.XXXXXX";
  if (mkdtemp(scratchTemplate.data()) == nullptr) {
    std::perror("light_load_bench: mkdtemp");
    return 1;
  }
  const std::string scratch = scratchTemplate;
  int status = 0;
  {
    std::unique_ptr<ServerProcess> servers[kServers];
    if (options.redis.empty()) {
      std::printf("redis-server is not installed: the Redis cases are skipped, no ratios to it\n");
    } else {
      servers[kRedis] =
          ServerProcess::startProgram(options.redis, redisArguments(options.redis, scratch),
                                      childEnvironment({}), scratch, serverCpus);
      if (!servers[kRedis])
        std::printf("redis-server did not start: the Redis cases are skipped\n");
    }
    servers[kFloor] = ServerProcess::startFloor(serverCpus);
    servers[kProduct] = ServerProcess::startProgram(options.daemon, daemonArguments(options.daemon),
                                                    childEnvironment({}), scratch, serverCpus);
    const std::string workMs = "DORVANE_LIGHT_WORK_MS=" + std::to_string(kWorkMs);
    std::unique_ptr<ServerProcess> workingProduct =
        ServerProcess::startProgram(options.daemon, daemonArguments(options.daemon),
                                    childEnvironment({workMs}), scratch, serverCpus);
    if (!servers[kFloor] || !servers[kProduct] || !workingProduct) {
      std::fprintf(stderr, "light_load_bench: the floor or the daemon did not start\n");
      status = 1;
    } else {
      sched_setaffinity(0, sizeof clientCpus, &clientCpus);
      for (int server = 0; server < kServers; ++server)
        if (servers[server])
          std::printf("%s on port %d\n", kServerNames[server], servers[server]->port());

      std::vector<Case> cases;
      for (int clients : kClientCounts)
        cases.push_back({"closed loop, " + clientsText(clients), clients, 1, {}});
      for (int clients : kClientCounts)
        cases.push_back({"depth 16, " + clientsText(clients), clients, kPipelineDepth, {}});
      std::vector<Sample> workSamples;
      for (int round = 0; round < options.rounds; ++round) {
        std::printf("round %d of %d\n", round + 1, options.rounds);
        std::fflush(stdout);
        for (Case& c : cases) {
          for (int turn = 0; turn < kServers; ++turn) {
            const int server = (round + turn) % kServers;  // each round starts with another
            if (servers[server])
              c.samples[server].push_back(measure(*servers[server], c.clients, c.depth, options));
          }
        }
        workSamples.push_back(measure(*workingProduct, kWorkClients, 1, options));
      }
      printTable(cases);
      const double ideal = kProductThreads * 1000.0 / kWorkMs;
      const double workRate = medianOf(workSamples, &Sample::requestsPerSecond);
      std::printf(
          "\nwork time %d ms, %d workers, %d closed-loop clients: %.0f req/s, ideal %.0f, "
          "ratio %.3f\n",
          kWorkMs, kProductThreads, kWorkClients, workRate, ideal, workRate / ideal);
      printTroubles(cases);
      Case work{"work time", kWorkClients, 1, {}};
      work.samples[kProduct] = workSamples;
      printTroubles({work});
      std::printf(
          "medians of %d rounds, %.1f s each after %.1f s of warm-up; ratios are the "
          "medians of each round's ratio\n",
          options.rounds, options.seconds, options.warmUpSeconds);
    }
    std::fflush(stdout);  // before the servers' own lines as they stop
  }
  std::filesystem::remove_all(scratch);
  return status;
}
