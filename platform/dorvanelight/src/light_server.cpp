#include "light_server.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <system_error>

#include "socket_io.h"

namespace dorvanelight {

namespace {

// Clients per loop below which another loop is not worth its thread.
constexpr int kClientsPerLoop = 16;

std::string systemError(int error) { return std::generic_category().message(error); }

// The loops the limits ask for; otherwise one per two processors the
// process may run on, so that the workers and the clients on the same
// machine find processors too, at most kMaxLoops, and fewer when
// `conns` would leave them fewer than kClientsPerLoop clients each.
size_t loopCount(const TimeLimits& limits, int conns) {
  if (limits.loops > 0) return static_cast<size_t>(limits.loops);
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  const int processors = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 1;
  return static_cast<size_t>(
      std::clamp(std::min(processors / 2, conns / kClientsPerLoop), 1, TimeLimits::kMaxLoops));
}

}  // namespace

std::unique_ptr<LightServer> LightServer::start(const DorvaneLightServerConfig& settings,
                                                const TimeLimits& limits, std::string& failure) {
  std::unique_ptr<LightServer> server(new LightServer(settings, limits));
  failure = server->listenAndStartThreads();
  if (!failure.empty()) return nullptr;
  return server;
}

LightServer::LightServer(const DorvaneLightServerConfig& settings, const TimeLimits& limits)
    : context_(settings, limits) {}

LightServer::~LightServer() { stop(); }

DrainCut LightServer::stop() {
  if (stopped_) return DrainCut{};
  stopped_ = true;
  const bool drained = loopThreads_.empty() || drain();
  for (auto& loop : loops_) loop->requestStop();
  for (std::thread& thread : loopThreads_) thread.join();
  DrainCut cut;
  if (!drained) {
    cut.connections = context_.openConnections.load();
    for (const auto& loop : loops_) cut.requests += loop->requestsOwed();
  }
  // Before the loops go: the workers post to the loops' inboxes.
  context_.workers.stop();
  return cut;
}

std::string LightServer::listenAndStartThreads() {
  const size_t count = loopCount(context_.limits, context_.settings.conns);
  std::vector<ConnectionLoop*> loops;
  for (size_t i = 0; i < count; ++i) {
    loops_.push_back(std::make_unique<ConnectionLoop>(context_));
    if (!loops_.back()->valid()) return "cannot set up the server: " + systemError(errno);
    loops.push_back(loops_.back().get());
  }
  const int spareFd = openSpareDescriptor();
  if (spareFd < 0) return "cannot set up the server: " + systemError(errno);
  int error = 0;
  const int listenFd = listenOn(context_.settings.port, error);
  if (listenFd < 0) {
    close(spareFd);
    return "cannot listen on port " + std::to_string(context_.settings.port) + ": " +
           systemError(error);
  }
  if (!loops_.front()->acceptFor(listenFd, spareFd, loops))
    return "cannot set up the server: " + systemError(errno);
  std::string failure = context_.workers.start();
  if (!failure.empty()) return failure;
  try {
    for (ConnectionLoop* loop : loops) loopThreads_.emplace_back([loop] { loop->run(); });
  } catch (const std::system_error& e) {
    return "cannot start the server's threads: " + e.code().message();
  }
  return "";
}

bool LightServer::drain() {
  for (auto& loop : loops_) loop->requestDrain();
  std::unique_lock<std::mutex> lock(context_.drainMutex);
  return context_.drainProgress.wait_for(lock, std::chrono::milliseconds(context_.limits.drainMs),
                                         [&] { return context_.drained(); });
}

}  // namespace dorvanelight
