/*
 * Pins threads to a CPU and keeps one scratch directory per process, which is created on the first
 * request for a path and removed at normal exit.
 */
#include "bench/bench_common.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace bench {
namespace {

struct ScratchDir {
  ScratchDir() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/dorvane_bench.XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
      std::perror("mkdtemp");
      std::exit(1);
    }
    path = pattern;
  }
  ~ScratchDir() {
    // Given an error code, remove_all() reports a file system error there instead of throwing out
    // of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  std::string path;
};

}  // namespace

PinnedToCpu::PinnedToCpu(int cpu) {
  // Pid 0 means the calling thread, so the object must be destroyed on the thread that made it.
  sched_getaffinity(0, sizeof(former), &former);
  pinTo(cpu);
}

PinnedToCpu::~PinnedToCpu() { sched_setaffinity(0, sizeof(former), &former); }

int currentCpu() { return sched_getcpu(); }

void pinTo(int cpu) {
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  sched_setaffinity(0, sizeof(one), &one);
}

const std::string& scratchDir() {
  static const ScratchDir dir;
  return dir.path;
}

std::string scratchPath(const std::string& name) { return scratchDir() + "/" + name; }

void removeLogFile(const std::string& path) {
  std::remove(path.c_str());
  std::remove((path + ".bkp").c_str());
}

}  // namespace bench
