// Parses its options and logs one line through the global log, so that a
// broken installed header, library or package file fails to build or run.
#include <cstdio>

#include "parseargs/argvparser.h"
#include "ylog/ylog.h"

int main(int argc, char** argv) {
  CommandLineProcessing::ArgvParser parser;
  parser.defineOption("name", "Who to greet",
                      CommandLineProcessing::ArgvParser::OptionRequiresValue);
  if (parser.parse(argc, argv) != CommandLineProcessing::ArgvParser::NoParserError) return 2;

  YLog::init("default");
  YLog::getGlobalLog()->addTopic("CONSUMER", YLogConfig::INFO, YLogConfig::SIMPLE, {"[STDOUT]"},
                                 {0});
  YLOG_WRITE("CONSUMER", 7, YLogConfig::INFO, "hello %s", parser.optionValue("name").c_str());
  YLog::destroy();
  return 0;
}
