// YLog: the topic-and-level log of ylib. write() looks up the rule for the
// exact (topic, level); without one the message is dropped at once. An
// accepted message becomes one line (tag prefix, text, "\r\n") that is queued
// (at most 200 entries) for the log's flush thread, which appends it to the
// rule's files and rotates them into "<file>.bkp", printed on the console when
// its rule names "[STDOUT]", and handed to every sink.
//
// Each YLog owns its flush thread "ylog_file_update": the constructor starts
// it; the destructor stops it at once and writes every queued line. Lines
// a full queue keeps from the files, and lines that wait in vain for a
// descriptor (ylog_file.h), are counted; the next flush says how many on
// standard error. Any thread may write, configure or flush. The rules reach
// the writers as an immutable YLogRules published by one pointer, so a
// configuration call never waits for writers nor they for it. Locks:
// `mutex` guards only the queue (the flush takes it just to take the queue
// over); `deliveryMutex`, which writers that print or have sinks take before
// it, keeps the console, the queue and the sinks in one order of lines;
// `configMutex` serialises the configuration calls.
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

#include "yarch/impl/hw_os_linux.h"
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
  // for the call. A sink may write to the log (its line then reaches the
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
  // so that a message without a rule costs its caller one lookup and
  // nothing else; an accepted one is formatted out of line.
  template <typename... Args>
  void write(std::string_view topic, uint16_t id, uint32_t level, const char* file, int line,
             const char* fmt, Args... args) {
    const Rules& rules = currentRules();
    const YLogConfig::Entry* rule = rules->find(topic, level);
    if (rule != nullptr) writeAccepted(rules, *rule, topic, id, level, file, line, fmt, args...);
  }

  // Registers a sink at the end of the list, once.
  void addSink(ILogSink* sink);
  void removeSink(ILogSink* sink);

  // Flush thread: run() is one cycle (dumpToFile, then a 1 ms pause),
  // cleanup() the last flush when the thread stops.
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
  using Rules = std::shared_ptr<const YLogRules>;
  // The lines waiting for the flush: their bytes one after the other in
  // text, each with the rule that accepted it, inside one of the snapshots
  // that rules keeps alive for them.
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
    // Empties the queue and lets its snapshots go; the room stays.
    void clear() {
      text.clear();
      lines.clear();
      rules.clear();
      dropped = 0;
    }

    std::string text;
    std::vector<Line> lines;
    std::vector<Rules> rules;
    uint64_t dropped = 0;  // lines kept from the files because the queue was full
  };

  // The published rules as this thread last saw them; the reference stays
  // good until the thread's next write to any log.
  const Rules& currentRules();
  // Builds a snapshot of table and makes it the one writers see.
  void publish(const YLogConfig& table);
  // Formats, queues, prints and hands to the sinks a message of rule, a rule
  // inside rules.
  void writeAccepted(const Rules& rules, const YLogConfig::Entry& rule, std::string_view topic,
                     uint16_t id, uint32_t level, const char* file, int line, const char* fmt, ...);
  void enqueue(const Rules& rules, const YLogConfig::Entry& rule, std::string_view line);
  std::string level2name(uint32_t level);

  Queue messages YGUARDED_BY(mutex);
  YThread* thread;
  YMutex mutex;
  YMutex fileMutex;  // held by dumpToFile from taking the queue to its last append
  Queue spare YGUARDED_BY(fileMutex);  // empty; changes places with messages at each flush
  std::unique_ptr<ylogfile::Backlog> backlog YGUARDED_BY(fileMutex);
  YMutex deliveryMutex;
  std::vector<ILogSink*> sinks YGUARDED_BY(deliveryMutex);
  std::atomic<bool> hasSinks{false};  // !sinks.empty(), for writers that skip the lock
  YMutex configMutex;
  YLogConfig config YGUARDED_BY(configMutex);
  Rules rules;  // read and replaced only through std::atomic_load/atomic_store
  std::atomic<uint64_t> rulesVersion{0};  // of the snapshot in rules

  static YLog* Log;
};

// Writes through the global log with the caller's source file and line.
// The printf call in sizeof is never made: it lets the compiler check the
// format against its arguments.
#define YLOG_WRITE(topic, id, level, fmt, ...)                 \
  (static_cast<void>(sizeof(std::printf(fmt, ##__VA_ARGS__))), \
   YLog::getGlobalLog()->write(topic, id, level, __FILE__, __LINE__, fmt, ##__VA_ARGS__))
