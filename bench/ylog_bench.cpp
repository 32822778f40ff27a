// The log's writer, flush and rule loading, each beside the peer or floor
// of the same name in peers_bench.cpp.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_common.h"
#include "ylog/ylog.h"
#include "ylog/ylog_config.h"

namespace {

// Longer than any run, so the flush thread stays asleep and only the
// benchmark drains the queue.
constexpr uint32_t kIdlePeriodMs = 600000;

// A log of the benchmarks' own, which lives as long as the process.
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

// No rule for ("DORVANESRV", INFO) among the built-in ones. The call is
// written in the loop, as a call site is and as spdlog's case has it.
void BM_YLogWriteFiltered(benchmark::State& state) {
  YLog& log = benchLog();
  log.configFromDefault();
  for (auto _ : state) {
    log.write(bench::kTopic, 0, YLogConfig::INFO, __FILE__, __LINE__, bench::kFormat, bench::kPort);
  }
}
BENCHMARK(BM_YLogWriteFiltered);

// The log's flush on a consumer thread of the benchmark's, pinned to the
// writer's CPU: on each request it flushes the queue, as the log's own flush
// thread does on each run, and says when it is done.
class FlushConsumer {
 public:
  FlushConsumer(YLog& log, int cpu)
      : log(log), worker([this, cpu] {
          bench::pinTo(cpu);
          serve();
        }) {}
  ~FlushConsumer() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      stopping = true;
    }
    changed.notify_all();
    worker.join();
  }
  FlushConsumer(const FlushConsumer&) = delete;
  FlushConsumer& operator=(const FlushConsumer&) = delete;

  // Returns once everything queued before the call is flushed.
  void flushAndWait() {
    std::unique_lock<std::mutex> lock(mutex);
    const uint64_t request = ++requested;
    changed.notify_all();
    changed.wait(lock, [&] { return served >= request; });
  }

 private:
  void serve() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      changed.wait(lock, [&] { return stopping || served != requested; });
      if (stopping) return;
      const uint64_t request = requested;
      lock.unlock();
      log.dumpToFile();
      lock.lock();
      served = request;
      changed.notify_all();
    }
  }

  YLog& log;
  std::mutex mutex;
  std::condition_variable changed;
  uint64_t requested = 0;
  uint64_t served = 0;
  bool stopping = false;
  std::thread worker;  // last: starts once the rest is in place
};

// An accepted line whole: the writer's lookup, time text, prefix, message
// and queueing, and the flush's share (take the queue over, look at the
// file, /dev/null here, which is not written). Batches of lines below the
// queue limit, each flushed by a consumer on the writer's CPU before the
// next one; the process's CPU time counts both, like BM_SpdlogAsyncWrite.
void BM_YLogWriteAccepted(benchmark::State& state) {
  const int cpu = bench::currentCpu();
  const bench::PinnedToCpu pinned(cpu);
  YLog& log = benchLog();
  useFileRule(log, "/dev/null", 0);
  FlushConsumer consumer(log, cpu);
  for (auto _ : state) {
    for (int i = 0; i < bench::kLinesPerBatch; ++i) writeSampleLine(log);
    consumer.flushAndWait();
  }
  bench::setPerLineCounter(state, bench::kLinesPerBatch);
}
BENCHMARK(BM_YLogWriteAccepted)->MeasureProcessCPUTime();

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
  bench::setPerLineCounter(state, bench::kLinesPerFlush);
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
