// The log's writer, flush and rule loading, each beside the peer or floor
// of the same name in peers_bench.cpp.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/bench_common.h"
#include "ylog/ylog.h"
#include "ylog/ylog_config.h"

namespace {

// Longer than any run, so the flush thread stays asleep and only the
// benchmark drains the queue.
constexpr uint32_t kIdlePeriodMs = 600000;

// A log of the benchmarks' own; never destroyed, because destroying it
// would wait for its flush thread to finish the long period.
YLog& benchLog() {
  static YLog* const log = new YLog(kIdlePeriodMs);
  return *log;
}

// The built-in rules plus (kTopic, INFO) to the given file only; the queue
// starts empty.
void useFileRule(YLog& log, const std::string& file, size_t limit) {
  log.configFromDefault();
  log.addTopic(bench::kTopic, YLogConfig::INFO, YLogConfig::SIMPLE_TS, {file}, {limit});
  log.dumpToFile();
}

void writeSampleLine(YLog& log) {
  log.write(bench::kTopic, 0, YLogConfig::INFO, __FILE__, __LINE__, bench::kFormat, bench::kPort);
}

// No rule for ("DORVANESRV", INFO) among the built-in ones.
void BM_YLogWriteFiltered(benchmark::State& state) {
  YLog& log = benchLog();
  log.configFromDefault();
  for (auto _ : state) {
    writeSampleLine(log);
  }
}
BENCHMARK(BM_YLogWriteFiltered);

// The writer's share of an accepted line; every kLinesPerFlush lines the
// queue is flushed to /dev/null with the clock stopped, so it never fills.
void BM_YLogWriteAccepted(benchmark::State& state) {
  YLog& log = benchLog();
  useFileRule(log, "/dev/null", 0);
  int queued = 0;
  for (auto _ : state) {
    writeSampleLine(log);
    if (++queued == bench::kLinesPerFlush) {
      state.PauseTiming();
      log.dumpToFile();
      queued = 0;
      state.ResumeTiming();
    }
  }
  log.dumpToFile();
}
BENCHMARK(BM_YLogWriteAccepted);

// One flush of kLinesPerFlush queued lines into one file, with limit 0
// (never rotated) or a limit that rotates it every few lines.
void BM_YLogDumpToFile(benchmark::State& state) {
  const size_t limit = static_cast<size_t>(state.range(0));
  const std::string path = bench::scratchPath("ylog_dump.log");
  bench::removeLogFile(path);
  YLog& log = benchLog();
  useFileRule(log, path, limit);
  for (auto _ : state) {
    state.PauseTiming();
    for (int i = 0; i < bench::kLinesPerFlush; ++i) writeSampleLine(log);
    state.ResumeTiming();
    log.dumpToFile();
  }
  bench::setLinesPerFlushCounter(state);
  bench::removeLogFile(path);
}
BENCHMARK(BM_YLogDumpToFile)->ArgName("limit")->Arg(0)->Arg(bench::kRotatingLimit)->UseRealTime();

// What a reload of the built-in rules costs: empty table, copy, parse.
void BM_YLogConfigLoadFromString(benchmark::State& state) {
  YLogConfig config;
  for (auto _ : state) {
    config.removeAll();
    std::string text(YLOG_DEFAULT_CONFIG);
    benchmark::DoNotOptimize(config.loadFromString(text));
  }
}
BENCHMARK(BM_YLogConfigLoadFromString);

}  // namespace
