// Peers and floors of the log cases, measured in the same binary and run:
// spdlog's filtered, asynchronous and synchronous file calls, one std::map
// lookup over the built-in rule keys, and the per-line file pattern of the
// flush written as bare system calls.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <spdlog/async.h>
#include <spdlog/async_logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>

#include "bench/bench_common.h"

namespace {

// spdlog's pattern shaped like the log's SIMPLE_TS prefix, ending in "\r\n".
void useSimpleTsPattern(spdlog::logger& logger) {
  logger.set_formatter(std::make_unique<spdlog::pattern_formatter>(
      "[%Y:%m:%d %H:%M:%S.%f : %-8n : 0x0000 : %l] -> %v", spdlog::pattern_time_type::local,
      "\r\n"));
}

void BM_SpdlogFiltered(benchmark::State& state) {
  spdlog::logger logger(bench::kTopic, std::make_shared<spdlog::sinks::null_sink_st>());
  logger.set_level(spdlog::level::warn);
  for (auto _ : state) {
    logger.info(bench::kSpdlogFormat, bench::kPort);
  }
}
BENCHMARK(BM_SpdlogFiltered);

// The floor of a filtered write: a key made from the literal and one
// lookup that misses in a map keyed like the rule table.
void BM_StdMapLookupFloor(benchmark::State& state) {
  std::map<YLogConfig::Key, YLogConfig::Entry> table;
  for (const auto& key : bench::builtInKeys()) table[key];
  for (auto _ : state) {
    auto found = table.find(YLogConfig::Key(std::string(bench::kTopic), YLogConfig::INFO));
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_StdMapLookupFloor);

// Counts the lines spdlog's worker has handed to its sinks, and wakes the
// writer once they reach the count it waits for (only then, so that the
// worker does not wake it for every line).
class LineCounter : public spdlog::sinks::base_sink<std::mutex> {
 public:
  void waitFor(uint64_t lines) {
    std::unique_lock<std::mutex> lock(countMutex);
    target = lines;
    reached.wait(lock, [&] { return count >= target; });
  }

 protected:
  void sink_it_(const spdlog::details::log_msg&) override {
    std::lock_guard<std::mutex> lock(countMutex);
    if (++count == target) reached.notify_one();
  }
  void flush_() override {}

 private:
  std::mutex countMutex;
  std::condition_variable reached;
  uint64_t count = 0;
  uint64_t target = 0;
};

// spdlog's asynchronous logger, the peer of BM_YLogWriteAccepted: batches
// of lines into the thread pool's queue (8192, blocking), whose one worker,
// on the writer's CPU, formats them into a file sink on /dev/null; each
// iteration waits until the worker has taken its whole batch. The process's
// CPU time counts the writer and the worker.
void BM_SpdlogAsyncWrite(benchmark::State& state) {
  const int cpu = bench::currentCpu();
  const bench::PinnedToCpu pinned(cpu);
  auto pool = std::make_shared<spdlog::details::thread_pool>(8192, 1, [cpu] { bench::pinTo(cpu); });
  auto counter = std::make_shared<LineCounter>();
  const std::vector<spdlog::sink_ptr> sinks = {
      std::make_shared<spdlog::sinks::basic_file_sink_mt>("/dev/null"), counter};
  auto logger = std::make_shared<spdlog::async_logger>(bench::kTopic, sinks.begin(), sinks.end(),
                                                       pool, spdlog::async_overflow_policy::block);
  useSimpleTsPattern(*logger);
  uint64_t written = 0;
  for (auto _ : state) {
    for (int i = 0; i < bench::kLinesPerBatch; ++i) {
      logger->info(bench::kSpdlogFormat, bench::kPort);
    }
    written += bench::kLinesPerBatch;
    counter->waitFor(written);
  }
  bench::setPerLineCounter(state, bench::kLinesPerBatch);
}
BENCHMARK(BM_SpdlogAsyncWrite)->MeasureProcessCPUTime();

// spdlog's synchronous file sink (buffered stream, no flush per line).
void BM_SpdlogSyncFileSink(benchmark::State& state) {
  const std::string path = bench::scratchPath("spdlog_sync.log");
  bench::removeLogFile(path);
  spdlog::logger logger(bench::kTopic,
                        std::make_shared<spdlog::sinks::basic_file_sink_st>(path, true));
  useSimpleTsPattern(logger);
  for (auto _ : state) {
    logger.info(bench::kSpdlogFormat, bench::kPort);
  }
  bench::removeLogFile(path);
}
BENCHMARK(BM_SpdlogSyncFileSink)->UseRealTime();

// The flush's fixed per-line pattern as bare system calls: look at the
// path's size; with a limit, remove the old ".bkp" and rename the file to it
// before a line that would carry it past the limit; open for appending
// without waiting, check that it is a regular file, find its end, write,
// close.
void appendLikeFlush(const std::string& path, const std::string& line, uint64_t limit) {
  struct stat info {};
  const uint64_t size = stat(path.c_str(), &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
  if (limit != 0 && size > limit - line.size()) {
    const std::string backup = path + ".bkp";
    unlink(backup.c_str());
    std::rename(path.c_str(), backup.c_str());
  }
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) return;
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && lseek(fd, 0, SEEK_END) >= 0) {
    benchmark::DoNotOptimize(write(fd, line.data(), line.size()));
  }
  close(fd);
}

void BM_PosixPerLineFloor(benchmark::State& state) {
  const uint64_t limit = static_cast<uint64_t>(state.range(0));
  const std::string path = bench::scratchPath("posix_floor.log");
  bench::removeLogFile(path);
  const std::string& line = bench::sampleLine();
  for (auto _ : state) {
    for (int i = 0; i < bench::kLinesPerFlush; ++i) appendLikeFlush(path, line, limit);
  }
  bench::setPerLineCounter(state, bench::kLinesPerFlush);
  bench::removeLogFile(path);
}
BENCHMARK(BM_PosixPerLineFloor)
    ->ArgName("limit")
    ->Arg(0)
    ->Arg(bench::kRotatingLimit)
    ->UseRealTime();

}  // namespace
