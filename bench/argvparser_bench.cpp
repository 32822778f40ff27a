// The command-line parser with the daemon's option set: one parse of a
// typical argument vector, and the usage text at width 80.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "app/common/service_settings.h"
#include "parseargs/argvparser.h"

namespace {

using CommandLineProcessing::ArgvParser;

// The daemon's own definitions.
std::unique_ptr<ArgvParser> makeDaemonParser() {
  auto parser = std::make_unique<ArgvParser>();
  defineServiceOptions(*parser);
  return parser;
}

// Options only, short and long, separate and joined values: a repeated
// parse replaces the same values, so one parser serves every iteration.
void BM_ArgvParserParse(benchmark::State& state) {
  const char* const argv[] = {"dorvaneserviced",
                              "-p",
                              "51000",
                              "--connections=4",
                              "-t",
                              "8",
                              "--threadQueuesize",
                              "20",
                              "-o",
                              "100"};
  const int argc = static_cast<int>(sizeof(argv) / sizeof(argv[0]));
  auto parser = makeDaemonParser();
  for (auto _ : state) {
    benchmark::DoNotOptimize(parser->parse(argc, argv));
  }
}
BENCHMARK(BM_ArgvParserParse);

void BM_ArgvParserUsageDescription(benchmark::State& state) {
  auto parser = makeDaemonParser();
  for (auto _ : state) {
    benchmark::DoNotOptimize(parser->usageDescription(80));
  }
}
BENCHMARK(BM_ArgvParserUsageDescription);

}  // namespace
