// Fuzzes the line wrapper: the first two bytes are the width and the
// indentation, the rest is the text. Checks that every line keeps to the width.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "parseargs/argvparser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const unsigned width = data[0];
  const unsigned indent = data[1];
  const std::string text(reinterpret_cast<const char*>(data + 2), size - 2);

  const std::string wrapped = CommandLineProcessing::formatString(text, width, indent);
  if (indent >= width) {
    if (wrapped != text) std::abort();
    return 0;
  }
  size_t start = 0;
  while (start <= wrapped.size()) {
    size_t end = wrapped.find('\n', start);
    if (end == std::string::npos) end = wrapped.size();
    if (end - start > width) std::abort();
    start = end + 1;
  }
  return 0;
}
