#include "light_server.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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
size_t loopCount(const Tuning& tuning, int conns) {
  if (tuning.loops > 0) return static_cast<size_t>(tuning.loops);
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  const int processors = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 1;
  return static_cast<size_t>(
      std::clamp(std::min(processors / 2, conns / kClientsPerLoop), 1, Tuning::kMaxLoops));
}

}  // namespace

std::unique_ptr<LightServer> LightServer::start(const DorvaneLightServerConfig& settings,
                                                const TimeLimits& limits, const Tuning& tuning,
                                                std::string& failure) {
  std::unique_ptr<LightServer> server(new LightServer(settings, limits, tuning));
  failure = server->listenAndStartThreads(loopCount(tuning, settings.conns));
  if (!failure.empty()) return nullptr;
  return server;
}

LightServer::LightServer(const DorvaneLightServerConfig& settings, const TimeLimits& limits,
                         const Tuning& tuning)
    : shared_(settings, limits, tuning.workMs) {}

LightServer::~LightServer() { stop(); }

DrainCut LightServer::stop() {
  if (stopped_) return DrainCut{};
  stopped_ = true;
  const bool drained = loopThreads_.empty() || drain();
  for (auto& loop : loops_) loop->requestStop();
  for (std::thread& thread : loopThreads_) thread.join();
  DrainCut cut;
  if (!drained) {
    cut.connections = shared_.drain.openConnections();
    for (const auto& loop : loops_) cut.requests += loop->requestsOwed();
  }
  // Before the loops go: the workers post to the loops' inboxes.
  shared_.workers.stop();
  return cut;
}

std::string LightServer::listenAndStartThreads(size_t loops) {
  std::vector<LoopInbox*> inboxes;
  for (size_t i = 0; i < loops; ++i) {
    loops_.push_back(std::make_unique<ConnectionLoop>(shared_));
    if (!loops_.back()->valid()) return "cannot set up the server: " + systemError(errno);
    inboxes.push_back(&loops_.back()->inbox());
  }
  const int spareFd = openSpareDescriptor();
  if (spareFd < 0) return "cannot set up the server: " + systemError(errno);
  int error = 0;
  const int listenFd = listenOn(shared_.settings.port, error);
  if (listenFd < 0) {
    close(spareFd);
    return "cannot listen on port " + std::to_string(shared_.settings.port) + ": " +
           systemError(error);
  }
  if (!loops_.front()->acceptFor(listenFd, spareFd, inboxes))
    return "cannot set up the server: " + systemError(errno);
  std::string failure = shared_.workers.start();
  if (!failure.empty()) return failure;
  try {
    for (auto& loop : loops_) loopThreads_.emplace_back([serving = loop.get()] { serving->run(); });
  } catch (const std::system_error& e) {
    return "cannot start the server's threads: " + e.code().message();
  }
  return "";
}

bool LightServer::drain() {
  for (auto& loop : loops_) loop->requestDrain();
  return shared_.drain.waitForEnd(shared_.limits.drainMs);
}

}  // namespace dorvanelight
