#include "ylog/ylog.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <utility>

#include "ylog/ylog_file.h"
#include "yos/yjournal.h"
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

const char* levelName(uint32_t level) {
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

  // "%s": the text up to its first NUL, if any.
  PrefixText& add(std::string_view text) {
    text = text.substr(0, text.find('\0'));
    return add(text.data(), text.size());
  }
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
    for (size_t i = length - before; i < width; ++i) add(" ", 1);
    return *this;
  }
  // "0x%04X"
  PrefixText& hex4(unsigned value) {
    char digits[sizeof(unsigned) * 2];
    const size_t n =
        static_cast<size_t>(std::to_chars(digits, digits + sizeof(digits), value, 16).ptr - digits);
    for (size_t i = 0; i < n; ++i) {
      digits[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(digits[i])));
    }
    add("0x", 2);
    for (size_t i = n; i < 4; ++i) add("0", 1);
    return add(digits, n);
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

// Writes the tag prefix of the entry's rule into text; returns the number
// of characters kept (at most 511). Only FULL shows the thread id text.
size_t formatPrefix(char* text, const YLog::LogEntry& entry, std::string_view topic,
                    uint32_t level) {
  const char* name = levelName(level);
  PrefixText prefix(text);
  prefix.add("[");
  switch (entry.rules.tagfmt) {
    case YLogConfig::SIMPLE:  // "[%-8s : 0x%04X : %s] -> "
      break;
    case YLogConfig::FULL:  // "[%s : %s : %-8s : 0x%04X : %s : %s : %d] -> "
      prefix.add(entry.timestamp).add(" : ");
      prefix.add(yutils::uint64ToString(entry.tid, false, 8)).add(" : ");
      break;
    default:  // "[%s : %-8s : 0x%04X : %s] -> "
      prefix.add(entry.timestamp).add(" : ");
      break;
  }
  prefix.padded(topic, 8).add(" : ").hex4(entry.id).add(" : ").add(name);
  if (entry.rules.tagfmt == YLogConfig::FULL) {
    prefix.add(" : ").add(entry.file).add(" : ").decimal(static_cast<int>(entry.line));
  }
  prefix.add("] -> ");
  return prefix.size();
}

// The limit of the i-th file of a rule; 0 (never rotated) when the rule
// names more files than sizes.
size_t sizeLimitOf(const YLogConfig::Entry& rule, size_t i) {
  return i < rule.sizes.size() ? rule.sizes[i] : 0;
}

}  // namespace

YLog::YLog() : YLog(kGlobalPeriodMs) {}

YLog::YLog(uint32_t period)
    : thread(new YThread(this, kThreadName, kThreadStack, YTHREAD_PRIO_AUTO, period, false)) {
  messages.reserve(kMaxQueued);
  setup();
  thread->start();
}

YLog::~YLog() {
  delete thread;  // stops and joins the flush thread; its cleanup() flushes
  thread = nullptr;
  dumpToFile();  // whatever was queued after the thread's last flush
}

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
  config.removeAll();
  const int status = config.loadFromFile(path);
  if (status & YLogConfig::FILE_NOT_FOUND) {
    configFromDefault();
    YLOG_SELF("LOGGER", 1, YLogConfig::CRITICAL,
              "Log configuration file [%s] not found - using default", path.c_str());
  } else if (status == YLogConfig::OK) {
    configStderr();
    YLOG_SELF("LOGGER", 2, YLogConfig::INFO, "Loaded config file: %s - status: %s", path.c_str(),
              "OK");
  } else {
    configFromDefault();
    YLOG_SELF("LOGGER", 3, YLogConfig::INFO, "Loaded config file: %s - status: %s - using default",
              path.c_str(), "SYNTAX_ERROR");
  }
  return YLogConfig::OK;
}

int YLog::configFromDefault() {
  config.removeAll();
  std::string text(YLOG_DEFAULT_CONFIG);
  const int result = config.loadFromString(text);
  configStderr();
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
  config.addEntry(entry);
}

void YLog::removeTopic(std::string topic, uint32_t level) {
  config.removeEntry(std::move(topic), level);
}

void YLog::dumpConfigInfo() {
  const std::string row(60, '=');
  for (const auto& keyed : config.entries()) {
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

void YLog::writeAccepted(const YLogConfig::Entry& rule, std::string_view topic, uint16_t id,
                         uint32_t level, const char* file, int line, const char* fmt, ...) {
  LogEntry entry;
  entry.rules = rule;
  entry.id = id;
  entry.timestamp = utils::get_formated_time();
  entry.tid = YThread::self();
  entry.file = file;
  entry.line = static_cast<uint32_t>(line);

  char text[kLineBuffer + 1];  // the line and its "\r\n"
  const size_t prefixLength = formatPrefix(text, entry, topic, level);

  va_list args;
  va_start(args, fmt);
  const int message = std::vsnprintf(text + prefixLength, kLineBuffer - prefixLength, fmt, args);
  va_end(args);
  size_t length = prefixLength + keptLength(message, kLineBuffer - prefixLength);
  text[length++] = '\r';
  text[length++] = '\n';
  entry.buffer.assign(text, length);

  const bool toConsole = YLogConfig::namesFile(entry.rules, YLogConfig::console);
  YMutexLock lock(mutex);
  if (toConsole) {
    std::printf("%s%s", yjournal::prefix(fileno(stdout), journalPriority(level)),
                entry.buffer.c_str());
    std::fflush(stdout);
  }
  if (messages.size() < kMaxQueued) {
    // Sinks get the writer's own entry; the queue keeps an untouched one.
    if (sinks.empty()) {
      messages.push_back(std::move(entry));
    } else {
      messages.push_back(entry);
    }
  }
  for (ILogSink* sink : sinks) sink->onLogEntry(this, entry);
}

void YLog::addSink(ILogSink* sink) {
  YMutexLock lock(mutex);
  if (std::find(sinks.begin(), sinks.end(), sink) != sinks.end()) return;
  sinks.push_back(sink);
}

void YLog::removeSink(ILogSink* sink) {
  YMutexLock lock(mutex);
  const auto it = std::find(sinks.begin(), sinks.end(), sink);
  if (it != sinks.end()) sinks.erase(it);
}

void YLog::run(YThread* /*thread*/) {
  dumpToFile();
  YThread::yield();
}

void YLog::cleanup() { dumpToFile(); }

void YLog::dumpToFile() {
  YMutexLock fileLock(fileMutex);
  std::vector<LogEntry> batch;
  batch.reserve(kMaxQueued);  // goes to the writers with the swap, outside the lock
  {
    YMutexLock lock(mutex);
    batch.swap(messages);
  }
  for (LogEntry& entry : batch) {
    std::vector<std::string>& files = entry.rules.files;
    for (size_t i = 0; i < files.size(); ++i) {
      if (config.isWritableFile(files[i])) {
        ylogfile::appendLine(files[i], entry.buffer, sizeLimitOf(entry.rules, i));
      }
    }
  }
}

std::string YLog::level2name(uint32_t level) { return levelName(level); }

void YLog::setup() {}

void YLog::configStderr() {}
