// Fuzzes the rule-text parser, then dumps the table it built through the
// log's own dump into a sink, so every rule field is formatted once.
#include <cstddef>
#include <cstdint>
#include <string>

#include "ylog/ylog.h"
#include "ylog/ylog_config.h"

namespace {

class CountingSink : public YLog::ILogSink {
 public:
  void onLogEntry(YLog*, YLog::LogEntry& entry) override { bytes += entry.buffer.size(); }
  size_t bytes = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  YLogConfig config;
  config.loadFromString(text);

  // A log of its own for each input: a log keeps every rule table it was
  // given until it goes. The long period keeps its flush thread asleep.
  YLog log(3600 * 1000);
  for (const auto& [key, rule] : config.entries()) {
    log.addTopic(rule.topic, rule.level, rule.tagfmt, rule.files, rule.sizes);
  }
  // The dump lines go to the sink only, never to a fuzzed file name.
  log.addTopic("YLOG", YLogConfig::INFO, YLogConfig::FULL, {}, {});
  CountingSink sink;
  log.addSink(&sink);
  log.dumpConfigInfo();
  log.removeSink(&sink);
  log.dumpToFile();  // empties the queue; the rules name no writable file here
  return 0;
}
