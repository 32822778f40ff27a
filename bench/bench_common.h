// Shared pieces of the benchmarks: the daemon's typical log line, the
// built-in rule keys, CPU pinning and a scratch directory that is removed
// at exit. Benchmarks run on one thread; nothing here is shared between
// threads.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>
#include <sched.h>

#include "ylog/ylog_config.h"

namespace bench {

// The controller's settings line, written with these arguments.
inline constexpr const char* kTopic = "DORVANESRV";
inline constexpr const char* kFormat = "\tport            : %d";
inline constexpr const char* kSpdlogFormat = "\tport            : {}";
inline constexpr int kPort = 51000;

// A finished line as the log writes it with the SIMPLE_TS tag (same bytes
// and length as the writer's output), for the cases that only write files.
inline const std::string& sampleLine() {
  static const std::string line =
      "[2024:05:17 09:30:01.042117 : DORVANESRV : 0x0000 : INFO] -> \tport            : 51000\r\n";
  return line;
}

// The file cases write this many lines per iteration (one flush's worth,
// below the queue limit) and report the time per line as "per_line".
inline constexpr int kLinesPerFlush = 100;
// A size limit that rotates the file every eleventh line or so.
inline constexpr int kRotatingLimit = 1000;

// Reports the time per line as "per_line" for cases that handle `lines`
// lines per iteration.
inline void setPerLineCounter(benchmark::State& state, int lines) {
  state.counters["per_line"] = benchmark::Counter(
      lines, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The accepted-write cases write this many lines per iteration, then wait
// until their consumer thread has taken all of them to the file: below the
// log's queue limit, so no line is dropped.
inline constexpr int kLinesPerBatch = 100;

// Pins the calling thread to one CPU for the life of the object, and puts
// its former CPU set back afterwards. The accepted-write cases run writer
// and consumer on the same CPU, theirs and the peer's alike.
class PinnedToCpu {
 public:
  explicit PinnedToCpu(int cpu);
  ~PinnedToCpu();
  PinnedToCpu(const PinnedToCpu&) = delete;
  PinnedToCpu& operator=(const PinnedToCpu&) = delete;

 private:
  cpu_set_t former;
};
// The CPU the calling thread runs on now.
int currentCpu();
// Pins the calling thread to cpu for good (a consumer thread's first act).
void pinTo(int cpu);

// The (topic, level) keys of the built-in rules, in the order they are written.
inline std::vector<YLogConfig::Key> builtInKeys() {
  using C = YLogConfig;
  return {{"STDERR", C::CRITICAL}, {"MSGSERVER", C::INFO},   {"MSGSERVER", C::DEBUG},
          {"MSGSERVER", C::WARN},  {"MSGSERVER", C::NOTICE}, {"MSGSERVER", C::CRITICAL},
          {"*", C::INFO},          {"*", C::DEBUG},          {"*", C::WARN},
          {"*", C::NOTICE},        {"*", C::CRITICAL},       {"LOGGER", C::INFO},
          {"LOGGER", C::CRITICAL}, {"HARDWARE", C::INFO},    {"HARDWARE", C::CRITICAL},
          {"YLIB", C::INFO},       {"YLIB", C::CRITICAL},    {"VLOOP", C::INFO}};
}

// A fresh directory under $TMPDIR (or /tmp) for this process, removed with
// everything in it when the process ends.
const std::string& scratchDir();
// scratchDir() + "/" + name.
std::string scratchPath(const std::string& name);
// Removes the file and its ".bkp" backup, so each case starts empty.
void removeLogFile(const std::string& path);

}  // namespace bench
