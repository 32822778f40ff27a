// Fuzzes the argument vector: the input is cut at NUL bytes into arguments,
// parsed against the daemon's options, then described and its usage built.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/common/service_settings.h"
#include "parseargs/argvparser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> arguments{"dorvaneserviced"};
  size_t start = 0;
  while (start <= input.size()) {
    size_t end = input.find('\0', start);
    if (end == std::string::npos) end = input.size();
    arguments.push_back(input.substr(start, end - start));
    start = end + 1;
  }
  std::vector<const char*> argv;
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());

  CommandLineProcessing::ArgvParser parser;
  defineServiceOptions(parser);
  const int result = parser.parse(static_cast<int>(argv.size()), argv.data());
  parser.parseErrorDescription(result);
  parser.usageDescription(80);
  if (result == CommandLineProcessing::ArgvParser::NoParserError) settingsFromOptions(parser);
  return 0;
}
