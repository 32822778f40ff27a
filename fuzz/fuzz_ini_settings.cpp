// Fuzzes the daemon's INI reading: the input is written to a file, which is
// read back as the daemon reads its INI file, down to the five settings.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/common/service_settings.h"

namespace {

// The input lives in a memory file, read back through its /proc path as a
// path on disk would be, so that no run leaves a scratch file behind.
const int kScratch = memfd_create("fuzz-ini", MFD_CLOEXEC);
const std::string kScratchPath = "/proc/self/fd/" + std::to_string(kScratch);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (kScratch < 0 || ftruncate(kScratch, 0) != 0) std::abort();
  if (size != 0 && pwrite(kScratch, data, size, 0) != static_cast<ssize_t>(size)) std::abort();

  std::string content;
  std::string why;
  if (!readRegularFile(kScratchPath, content, why)) std::abort();
  settingsFromIni(content);
  return 0;
}
