#include "app/dorvaneserviced/stop_report.h"

#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

namespace {

// Not one of the library's four calls: a library that has it tells what the
// drain of its last destroyed server cut (connections closed before the
// client was done, requests of theirs that got no reply). Looked up when
// needed, so that a library without it serves as well.
using LastDrainCut = int (*)(int* connections, int* requests);
const char kLastDrainCut[] = "dorvaneLightServer_lastDrainCut";

struct DrainCut {
  int connections = 0;
  int requests = 0;
};

DrainCut lastDrainCut() {
  DrainCut cut;
  const auto call = reinterpret_cast<LastDrainCut>(dlsym(RTLD_DEFAULT, kLastDrainCut));
  if (call == nullptr || call(&cut.connections, &cut.requests) != 0) return DrainCut{};
  return cut;
}

std::string signalName(int signo) {
  switch (signo) {
    case SIGTERM:
      return "SIGTERM";
    case SIGINT:
      return "SIGINT";
    default:
      return "signal " + std::to_string(signo);
  }
}

std::string milliseconds(std::chrono::milliseconds duration) {
  return std::to_string(duration.count()) + " ms";
}

}  // namespace

void reportOnStandardError(yjournal::Priority priority, const std::string& text) {
  const std::string line =
      std::string(yjournal::prefix(STDERR_FILENO, priority)) + "dorvaneserviced: " + text + "\n";
  const ssize_t written = write(STDERR_FILENO, line.data(), line.size());
  static_cast<void>(written);  // nowhere left to say that it could not be said
}

void reportStop(int stopSignal, std::chrono::milliseconds drained) {
  const std::string stop =
      "stop on " + signalName(stopSignal) + ": drained in " + milliseconds(drained);
  const DrainCut cut = lastDrainCut();
  if (cut.connections == 0 && cut.requests == 0) {
    reportOnStandardError(yjournal::NOTICE, stop);
    return;
  }
  reportOnStandardError(
      yjournal::WARNING,
      stop + "; the drain limit cut connections: " + std::to_string(cut.connections) +
          ", requests with no reply: " + std::to_string(cut.requests));
}

void reportStopEndedAtOnce(int stopSignal, int endingSignal, std::chrono::milliseconds sinceStop) {
  const std::string stop = "stop on " + signalName(stopSignal) + ": ";
  if (endingSignal == 0) {
    reportOnStandardError(
        yjournal::WARNING,
        stop + "the start was not done " + milliseconds(sinceStop) + " after it; ended at once");
    return;
  }
  reportOnStandardError(yjournal::WARNING, stop + "ended at once by " + signalName(endingSignal) +
                                               " after " + milliseconds(sinceStop) +
                                               "; replies still owed are not sent");
}
