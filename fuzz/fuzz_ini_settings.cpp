// Fuzzes the daemon's INI reading: the input is written to a file, which is
// read back as the daemon reads its INI file, down to the five settings.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/dorvaneserviced/service_settings.h"

namespace {

// One scratch file for the whole run, removed at exit.
const std::string& scratchPath() {
  static const std::string path = [] {
    char pattern[] = "/tmp/fuzz-ini-XXXXXX";
    const int fd = mkstemp(pattern);
    if (fd < 0) std::abort();
    close(fd);
    std::atexit([] { unlink(scratchPath().c_str()); });
    return std::string(pattern);
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FILE* file = std::fopen(scratchPath().c_str(), "wb");
  if (file == nullptr) std::abort();
  if (size != 0 && std::fwrite(data, 1, size, file) != size) std::abort();
  std::fclose(file);

  std::string content;
  if (!readRegularFile(scratchPath(), content)) std::abort();
  settingsFromIni(content);
  return 0;
}
