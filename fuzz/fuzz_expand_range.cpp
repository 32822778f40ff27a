// Fuzzes the range expansion of option values such as "1-5,7".
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "parseargs/argvparser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<unsigned int> numbers;
  CommandLineProcessing::expandRangeStringToUInt(text, numbers);
  return 0;
}
