#include "ylog/ylog.h"

#include <algorithm>
#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

#include "yjournal/yjournal.h"
#include "ylog/ylog_file.h"
#include "yos/ytime.h"
#include "yutils/yconsole.h"
#include "yutils/yutils_strings.h"

YLog* YLog::Log = nullptr;

// Writes the log's report about itself, with this source file and line.
#define YLOG_SELF(topic, id, level, ...) write(topic, id, level, __FILE__, __LINE__, __VA_ARGS__)

namespace {

const char kThreadName[] = "ylog_file_update";
constexpr uint32_t kThreadStack = 65536;
constexpr uint32_t kGlobalPeriodMs = 500;
constexpr size_t kMaxQueued = 200;

// Line limits: the working buffer holds 1024 characters; the prefix keeps at
// most 511 of them, prefix and message together at most 1023.
constexpr size_t kLineBuffer = 1024;
constexpr size_t kPrefixBuffer = 512;

std::string_view levelName(uint32_t level) {
  switch (level) {
    case YLogConfig::NONE:
      return "NONE";
    case YLogConfig::INFO:
      return "INFO";
    case YLogConfig::DEBUG:
      return "DEBUG";
    case YLogConfig::WARN:
      return "WARN";
    case YLogConfig::NOTICE:
      return "NOTICE";
    case YLogConfig::CRITICAL:
      return "CRITICAL";
    case YLogConfig::TRACE:
      return "TRACE";
    default:
      return "UNKNOWN";
  }
}

// The journal's priority of a console line of the given level; levels
// without a name of their own count as INFO.
yjournal::Priority journalPriority(uint32_t level) {
  switch (level) {
    case YLogConfig::CRITICAL:
      return yjournal::CRIT;
    case YLogConfig::WARN:
      return yjournal::WARNING;
    case YLogConfig::NOTICE:
      return yjournal::NOTICE;
    case YLogConfig::DEBUG:
    case YLogConfig::TRACE:
      return yjournal::DEBUG;
    default:
      return yjournal::INFO;
  }
}

// Length actually kept of an snprintf result written into a buffer of
// `capacity` characters (the terminating NUL excluded); 0 on error.
size_t keptLength(int formatted, size_t capacity) {
  if (formatted < 0) return 0;
  return std::min(static_cast<size_t>(formatted), capacity - 1);
}

// A tag prefix built piece by piece, with the bytes and the cut that
// snprintf into a kPrefixBuffer-character buffer gives: at most
// kPrefixBuffer - 1 characters, the rest dropped. Much cheaper than a
// formatted print, which every accepted message would pay.
class PrefixText {
 public:
  explicit PrefixText(char* out) : out(out) {}

  // "%s" of a caller's text: the text up to its first NUL, if any.
  PrefixText& add(std::string_view text) {
    return add(text.data(),
               static_cast<size_t>(std::find(text.begin(), text.end(), '\0') - text.begin()));
  }
  // A literal of this file, which holds no NUL.
  template <size_t N>
  PrefixText& add(const char (&text)[N]) {
    return add(text, N - 1);
  }
  // n characters that hold no NUL.
  PrefixText& add(const char* text, size_t n) {
    n = std::min(n, kPrefixBuffer - 1 - length);
    std::memcpy(out + length, text, n);
    length += n;
    return *this;
  }
  // "%-8s": the text, then spaces up to the width.
  PrefixText& padded(std::string_view text, size_t width) {
    const size_t before = length;
    add(text);
    for (size_t i = length - before; i < width; ++i) add(" ");
    return *this;
  }
  // "0x%04X"
  PrefixText& hex4(unsigned value) {
    char digits[sizeof(unsigned) * 2];
    size_t n = 0;
    do {
      digits[sizeof(digits) - ++n] = "0123456789ABCDEF"[value % 16];
      value /= 16;
    } while (value != 0);
    add("0x");
    for (size_t i = n; i < 4; ++i) add("0");
    return add(digits + sizeof(digits) - n, n);
  }
  // "%d"
  PrefixText& decimal(int value) {
    char digits[16];
    return add(digits, static_cast<size_t>(
                           std::to_chars(digits, digits + sizeof(digits), value).ptr - digits));
  }
  size_t size() const { return length; }

 private:
  char* out;
  size_t length = 0;
};

// What a message carries besides its text.
struct Stamp {
  char timestamp[utils::kTimeTextCapacity];
  size_t timestampLength;
  os_thread_t tid;
  uint16_t id;
  const char* file;
  int line;

  std::string_view time() const { return std::string_view(timestamp, timestampLength); }
};

// Writes the tag prefix of format tagfmt into text; returns the number of
// characters kept (at most 511). Only FULL shows the thread id text.
size_t formatPrefix(char* text, uint32_t tagfmt, const Stamp& stamp, std::string_view topic,
                    uint32_t level) {
  const std::string_view time = stamp.time();
  const std::string_view name = levelName(level);
  PrefixText prefix(text);
  prefix.add("[");
  switch (tagfmt) {
    case YLogConfig::SIMPLE:  // "[%-8s : 0x%04X : %s] -> "
      break;
    case YLogConfig::FULL:  // "[%s : %s : %-8s : 0x%04X : %s : %s : %d] -> "
      prefix.add(time.data(), time.size()).add(" : ");
      prefix.add(yutils::uint64ToString(stamp.tid, false, 8)).add(" : ");
      break;
    default:  // "[%s : %-8s : 0x%04X : %s] -> "
      prefix.add(time.data(), time.size()).add(" : ");
      break;
  }
  prefix.padded(topic, 8).add(" : ").hex4(stamp.id).add(" : ").add(name.data(), name.size());
  if (tagfmt == YLogConfig::FULL) {
    prefix.add(" : ").add(std::string_view(stamp.file)).add(" : ").decimal(stamp.line);
  }
  prefix.add("] -> ");
  return prefix.size();
}

// Says on standard error (the journal, under the service manager) that count
// lines did not reach the log files, and why; nothing when count is 0. The
// line goes out whole in one write, so that it is not mixed with others.
void reportLostLines(const char* why, uint64_t count) {
  if (count == 0) return;
  const std::string text = yutils::toStringFormat(
      "%sylog: %s: %llu %s not written to the log files\n",
      yjournal::prefix(fileno(stderr), yjournal::WARNING), why,
      static_cast<unsigned long long>(count), count == 1 ? "line was" : "lines were");
  std::fputs(text.c_str(), stderr);
  std::fflush(stderr);
}

// The byte after line is a NUL, so its data is a C string.
void printOnConsole(std::string_view line, uint32_t level) {
  std::printf("%s%s", yjournal::prefix(fileno(stdout), journalPriority(level)), line.data());
  std::fflush(stdout);
}

// Set while the calling thread delivers a line to sinks (of any log): a
// line a sink writes is queued and printed but given to no sink, so a sink
// never runs inside itself nor waits for a delivery lock its thread holds.
thread_local bool inSink = false;

// Marks the calling thread as delivering to sinks while it exists.
class SinkScope {
 public:
  SinkScope() { inSink = true; }
  ~SinkScope() { inSink = false; }
  SinkScope(const SinkScope&) = delete;
  SinkScope& operator=(const SinkScope&) = delete;
};

// Empties table and loads the built-in rules into it; the load result.
int loadDefaultRules(YLogConfig& table) {
  table.removeAll();
  std::string text(YLOG_DEFAULT_CONFIG);
  return table.loadFromString(text);
}

// The limit of the i-th file of a rule; 0 (never rotated) when the rule
// names more files than sizes.
size_t sizeLimitOf(const YLogConfig::Entry& rule, size_t i) {
  return i < rule.sizes.size() ? rule.sizes[i] : 0;
}

}  // namespace

YLog::YLog() : YLog(kGlobalPeriodMs) {}

YLog::YLog(uint32_t period)
    : thread(std::make_unique<YThread>(this, kThreadName, kThreadStack, YTHREAD_PRIO_AUTO, period,
                                       false)),
      backlog(std::make_unique<ylogfile::Backlog>(kMaxQueued)) {
  messages.reserve(kMaxQueued);
  spare.reserve(kMaxQueued);
  {
    YMutexLock lock(configMutex);
    publish();
  }
  thread->start();
}

YLog::~YLog() {
  thread.reset();  // stops the flush thread at once; its cleanup() flushes
  dumpToFile();    // whatever was queued after the thread's last flush
}

// NOLINTNEXTLINE(performance-unnecessary-value-param): the public signature takes a copy
void YLog::init(std::string path) {
  if (Log != nullptr) return;
  Log = new YLog(kGlobalPeriodMs);
  if (path.empty()) {
    YCONSOLE_WARN("YLog disabled");
  } else if (yutils::lowercase(path) == "default") {
    Log->configFromDefault();
  } else {
    Log->configFromFile(path);
  }
  getGlobalLog()->YLOG_SELF("LOGGER", 1, YLogConfig::INFO, "YLib log session started");
}

YLog* YLog::getGlobalLog() {
  if (Log == nullptr) init("");
  return Log;
}

void YLog::destroy() {
  if (Log == nullptr) return;
  Log->YLOG_SELF("LOGGER", 2, YLogConfig::INFO, "YLib log session stopped");
  delete Log;
  Log = nullptr;
}

int YLog::configFromFile(std::string path) {
  int status;
  {
    YMutexLock lock(configMutex);
    config.removeAll();
    status = config.loadFromFile(path);
    if (status != YLogConfig::OK) loadDefaultRules(config);
    publish();
  }
  // Each report is written with the new rules in place.
  if (status & YLogConfig::FILE_NOT_FOUND) {
    YLOG_SELF("LOGGER", 1, YLogConfig::CRITICAL,
              "Log configuration file [%s] not found - using default", path.c_str());
  } else if (status == YLogConfig::OK) {
    YLOG_SELF("LOGGER", 2, YLogConfig::INFO, "Loaded config file: %s - status: %s", path.c_str(),
              "OK");
  } else {
    YLOG_SELF("LOGGER", 3, YLogConfig::INFO, "Loaded config file: %s - status: %s - using default",
              path.c_str(), "SYNTAX_ERROR");
  }
  return YLogConfig::OK;
}

int YLog::configFromDefault() {
  YMutexLock lock(configMutex);
  const int result = loadDefaultRules(config);
  publish();
  return result;
}

void YLog::addTopic(std::string topic, uint32_t level, uint32_t tagfmt,
                    std::vector<std::string> files, std::vector<size_t> sizes) {
  YLogConfig::Entry entry;
  entry.topic = std::move(topic);
  entry.level = level;
  entry.tagfmt = tagfmt;
  entry.files = std::move(files);
  entry.sizes = std::move(sizes);
  YMutexLock lock(configMutex);
  config.addEntry(entry);
  publish();
}

void YLog::removeTopic(std::string topic, uint32_t level) {
  YMutexLock lock(configMutex);
  config.removeEntry(std::move(topic), level);
  publish();
}

void YLog::dumpConfigInfo() {
  YLogConfig::Tree table;  // a copy, so that no lock is held while writing
  {
    YMutexLock lock(configMutex);
    table = config.entries();
  }
  const std::string row(60, '=');
  for (const auto& keyed : table) {
    const YLogConfig::Entry& rule = keyed.second;
    YLOG_SELF("YLOG", 0, YLogConfig::INFO, "%s", row.c_str());
    YLOG_SELF("YLOG", 0, YLogConfig::INFO, "TOPIC: %s \t\t LEVEL: %s", rule.topic.c_str(),
              level2name(rule.level).c_str());
    for (size_t i = 0; i < rule.files.size(); ++i) {
      YLOG_SELF("YLOG", 0, YLogConfig::INFO, "FILE: %s \t SIZE: %zu B", rule.files[i].c_str(),
                sizeLimitOf(rule, i));
    }
  }
}

// The old table stays: lines queued under it, and writers that loaded the
// pointer a moment ago, still read rules inside it.
void YLog::publish() {
  tables.push_back(std::make_unique<const YLogRules>(config.entries()));
  rules.store(tables.back().get(), std::memory_order_release);
}

// rule is used after the sinks ran too: it lives as long as the log. The
// console line goes out after its line is queued and under the delivery
// lock only, so a console nobody reads holds up other console writers but
// never the flush of the files.
void YLog::writeIfRuled(const YLogRules& table, uint64_t hash, std::string_view topic, uint16_t id,
                        uint32_t level, const char* file, int line, const char* fmt, ...) {
  const YLogConfig::Entry* found = table.find(hash, topic, level);
  if (found == nullptr) return;
  const YLogConfig::Entry& rule = *found;
  Stamp stamp;
  stamp.timestampLength = utils::put_formated_time(stamp.timestamp);
  stamp.tid = YThread::self();
  stamp.id = id;
  stamp.file = file;
  stamp.line = line;
  char text[kLineBuffer + 2];  // the line, its "\r\n" and a NUL
  const size_t prefixLength = formatPrefix(text, rule.tagfmt, stamp, topic, level);
  va_list args;
  va_start(args, fmt);
  const int message = std::vsnprintf(text + prefixLength, kLineBuffer - prefixLength, fmt, args);
  va_end(args);
  size_t length = prefixLength + keptLength(message, kLineBuffer - prefixLength);
  text[length++] = '\r';
  text[length++] = '\n';
  text[length] = '\0';
  const std::string_view buffer(text, length);

  const bool toConsole = YLogConfig::namesFile(rule, YLogConfig::console);
  if (!toConsole && !hasSinks.load(std::memory_order_relaxed)) {
    enqueue(rule, buffer);
    return;
  }
  if (inSink) {  // a sink's own line: queue and console, no sinks again
    enqueue(rule, buffer);
    if (toConsole) printOnConsole(buffer, level);
    return;
  }
  YMutexLock order(deliveryMutex);
  enqueue(rule, buffer);
  if (toConsole) printOnConsole(buffer, level);
  if (sinks.empty()) return;
  LogEntry entry{rule,
                 id,
                 std::string(stamp.time()),
                 stamp.tid,
                 file,
                 static_cast<uint32_t>(line),
                 std::string(buffer)};
  const SinkScope inSinks;
  for (ILogSink* sink : sinks) sink->onLogEntry(this, entry);
}

// A full queue drops the line for the files only, and counts it.
void YLog::enqueue(const YLogConfig::Entry& rule, std::string_view line) {
  YMutexLock lock(mutex);
  if (messages.lines.size() >= kMaxQueued) {
    ++messages.dropped;
    return;
  }
  messages.text.append(line);
  messages.lines.push_back(Queue::Line{&rule, messages.text.size()});
}

void YLog::addSink(ILogSink* sink) {
  YMutexLock lock(deliveryMutex);
  if (std::find(sinks.begin(), sinks.end(), sink) != sinks.end()) return;
  sinks.push_back(sink);
  hasSinks = true;
}

void YLog::removeSink(ILogSink* sink) {
  YMutexLock lock(deliveryMutex);
  const auto it = std::find(sinks.begin(), sinks.end(), sink);
  if (it != sinks.end()) sinks.erase(it);
  hasSinks = !sinks.empty();
}

void YLog::run(YThread* /*thread*/) {
  dumpToFile();
  YThread::yield();
}

void YLog::cleanup() { dumpToFile(); }

// The lines that cannot be written for want of descriptors wait in the
// backlog for the next flush (up to the queue's bound), rather than keeping
// files open, so that each flush still opens its files by name.
void YLog::dumpToFile() {
  YMutexLock flushLock(flushMutex);
  {
    YMutexLock lock(mutex);
    if (messages.lines.empty() && backlog->empty()) return;
    std::swap(spare, messages);
  }
  const Queue& batch = spare;
  // Consecutive lines for one file go to it in one call.
  const std::string* runPath = nullptr;
  std::vector<ylogfile::Line> run;
  run.reserve(batch.lines.size());
  size_t begin = 0;
  for (const Queue::Line& queued : batch.lines) {
    const std::string_view text(batch.text.data() + begin, queued.end - begin);
    begin = queued.end;
    const std::vector<std::string>& files = queued.rule->files;
    for (size_t i = 0; i < files.size(); ++i) {
      if (files[i] == YLogConfig::console) continue;
      // Lines of one rule name the same strings: compared by address first.
      if (runPath != nullptr && runPath != &files[i] && *runPath != files[i]) {
        backlog->append(*runPath, run);
        run.clear();
      }
      runPath = &files[i];
      run.push_back(ylogfile::Line{text, sizeLimitOf(*queued.rule, i)});
    }
  }
  if (runPath != nullptr) backlog->append(*runPath, run);
  backlog->retry();
  reportLostLines("the queue was full", batch.dropped);
  reportLostLines("no descriptor was free", backlog->takeLost());
  spare.clear();
}

void YLog::requestFlush() { thread->wake(); }

std::string YLog::level2name(uint32_t level) { return std::string(levelName(level)); }
