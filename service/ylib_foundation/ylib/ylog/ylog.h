// YLog: the topic-and-level log of ylib. write() looks up the rule for the
// exact (topic, level); without one the message is dropped at once. An
// accepted message becomes one line (tag prefix, text, "\r\n") that is queued
// (at most 200 entries) for the log's flush thread, which appends it to the
// rule's files and rotates them into "<file>.bkp", printed on the console when
// its rule names "[STDOUT]", and handed to every sink.
//
// Each YLog owns its flush thread "ylog_file_update" and is that thread's
// runnable: the constructor starts it; the destructor stops it at once and
// writes every queued line. Lines a full queue keeps from the files, and
// lines that wait in vain for a descriptor (ylog_file.h), are counted; the
// next flush says how many on standard error. Any thread may write,
// configure or flush.
//
// Rules: each configuration call builds a new immutable table (YLogRules)
// and publishes it through one atomic pointer; writers read it with one
// acquire load and no lock. A table is never freed before the log, because
// queued lines point at rules inside it; the daemon configures once, so the
// log holds one or two.
//
// Locks, each guarding what it is named for:
//   `mutex`          the queue (the flush takes it only to take the queue over)
//   `deliveryMutex`  the sinks, and one order of lines on the console, in the
//                    queue and at the sinks (writers that print or have sinks)
//   `flushMutex`     the flush's own state: one dumpToFile at a time
//   `configMutex`    the rule table and the published tables
// Orders: deliveryMutex before mutex (writers), flushMutex before mutex (the
// flush). configMutex is taken alone.
// The process-wide log is YLog::getGlobalLog().
//
//   YLog::init("default");
//   YLOG_WRITE("MYTOPIC", 0, YLogConfig::INFO, "port %d", port);
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ylog/ylog_config.h"
#include "yos/ymutex.h"
#include "yos/ythread.h"
#include "yutils/ythread_annotations.h"

namespace ylogfile {
class Backlog;
}

class YLog : public YThread::YIRunnable {
 public:
  // One accepted message as the sinks get it, with its own copy of the rule
  // that accepted it.
  struct LogEntry {
    YLogConfig::Entry rules;
    uint32_t id = 0;
    std::string timestamp;
    os_thread_t tid = 0;
    std::string file;
    uint32_t line = 0;
    std::string buffer;  // tag prefix, message, "\r\n"
  };

  // A further receiver of log lines. onLogEntry runs on the writer's thread,
  // outside the queue's lock, in registration order; the entry lives only
  // for the call. A sink may write to a log (its line then reaches the
  // console and the files but no sink), but must not add or remove sinks.
  // The log does not own its sinks.
  class ILogSink {
   public:
    virtual ~ILogSink() = default;
    virtual void onLogEntry(YLog* log, LogEntry& entry) = 0;
  };

  YLog();                          // period 500 ms
  explicit YLog(uint32_t period);  // flush period in ms
  ~YLog() override;

  YLog(const YLog&) = delete;  // owns its flush thread
  YLog& operator=(const YLog&) = delete;

  // Creates and configures the global log once: "" disables it (console
  // warning), "default" (any case) loads the built-in rules, anything else is
  // a rule file. A second call changes nothing.
  static void init(std::string path);
  // The global log; a first call without init() creates a disabled one.
  static YLog* getGlobalLog();
  // Writes the closing line and deletes the global log.
  static void destroy();

  // Replaces the rules by those of a file, falling back to the built-in
  // rules; reports under "LOGGER" and returns YLogConfig::OK.
  int configFromFile(std::string path);
  // Replaces the rules by the built-in ones; returns the load result.
  int configFromDefault();
  void addTopic(std::string topic, uint32_t level, uint32_t tagfmt, std::vector<std::string> files,
                std::vector<size_t> sizes);
  void removeTopic(std::string topic, uint32_t level);
  // Writes the rule table into the log itself (topic "YLOG", INFO).
  void dumpConfigInfo();

  // The writer; fmt and the arguments after it are those of printf. Inline,
  // so that a message without a rule mostly costs its caller one load and
  // one bit test of the rules' summary (the hash of a literal topic is a
  // constant); the rest of the lookup and the formatting run out of line.
  template <typename... Args>
  void write(std::string_view topic, uint16_t id, uint32_t level, const char* file, int line,
             const char* fmt, Args... args) {
    const YLogRules* table = rules.load(std::memory_order_acquire);
    const uint64_t hash = YLogRules::keyHash(topic, level);
    if (table->mayHold(hash)) {
      writeIfRuled(*table, hash, topic, id, level, file, line, fmt, args...);
    }
  }

  // Registers a sink at the end of the list, once.
  void addSink(ILogSink* sink);
  void removeSink(ILogSink* sink);

  // Flush thread: run() is one cycle (dumpToFile, then a 1 ms pause),
  // cleanup() the last flush when the thread stops. Only the log's own
  // thread calls them; they are public as the log is that thread's runnable.
  void run(YThread* thread) override;
  void cleanup() override;
  // Appends every queued line to its files, rotating them at their limits
  // (ylog/ylog_file.h). Any thread may call it ("flush now"): calls run one
  // at a time, so lines reach their files in the order they were queued.
  void dumpToFile();
  // Has the flush thread flush now rather than at the end of its period;
  // returns at once. Any thread may call it.
  void requestFlush();

 private:
  // The lines waiting for the flush: their bytes one after the other in
  // text, each with the rule that accepted it (inside one of the log's
  // tables, which outlive every line).
  struct Queue {
    struct Line {
      const YLogConfig::Entry* rule;
      size_t end;  // the line's bytes end here in text
    };
    // Room for count lines of a typical length, so that writers seldom
    // grow the queue under the lock.
    void reserve(size_t count) {
      text.reserve(count * 128);
      lines.reserve(count);
    }
    // Empties the queue; the room stays.
    void clear() {
      text.clear();
      lines.clear();
      dropped = 0;
    }

    std::string text;
    std::vector<Line> lines;
    uint64_t dropped = 0;  // lines kept from the files because the queue was full
  };

  // Builds a table of config's rules and makes it the one writers see.
  void publish() YREQUIRES(configMutex);
  // Looks the rule for (topic, level) up in table, the writer's one load of
  // the rules, and formats, queues, prints and hands to the sinks a message
  // it accepts.
  void writeIfRuled(const YLogRules& table, uint64_t hash, std::string_view topic, uint16_t id,
                    uint32_t level, const char* file, int line, const char* fmt, ...);
  void enqueue(const YLogConfig::Entry& rule, std::string_view line);
  std::string level2name(uint32_t level);

  // What every writer reads, first and side by side.
  std::atomic<const YLogRules*> rules{nullptr};  // tables.back(), for the writers
  std::atomic<bool> hasSinks{false};             // !sinks.empty(), for writers that skip the lock
  YMutex mutex;
  Queue messages YGUARDED_BY(mutex);
  std::unique_ptr<YThread> thread;  // runs this log; stopped first by the destructor
  YMutex flushMutex;
  Queue spare YGUARDED_BY(flushMutex);  // empty; changes places with messages at each flush
  std::unique_ptr<ylogfile::Backlog> backlog YGUARDED_BY(flushMutex);
  YMutex deliveryMutex;
  std::vector<ILogSink*> sinks YGUARDED_BY(deliveryMutex);
  YMutex configMutex;
  YLogConfig config YGUARDED_BY(configMutex);
  // Every table published, the current one last; kept until the log goes.
  std::vector<std::unique_ptr<const YLogRules>> tables YGUARDED_BY(configMutex);

  static YLog* Log;
};

// Writes through the global log with the caller's source file and line.
// The printf call in sizeof is never made: it lets the compiler check the
// format against its arguments.
#define YLOG_WRITE(topic, id, level, fmt, ...)                 \
  (static_cast<void>(sizeof(std::printf(fmt, ##__VA_ARGS__))), \
   YLog::getGlobalLog()->write(topic, id, level, __FILE__, __LINE__, fmt, ##__VA_ARGS__))
