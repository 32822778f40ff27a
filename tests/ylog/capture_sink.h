// CaptureSink: a log sink for tests. It keeps a copy of every entry it is
// given, under a lock of its own. setDelay() makes each call sleep, which
// holds writers inside write() and lets a test pile up entries.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ylog/ylog.h"

namespace testutil {

class CaptureSink : public YLog::ILogSink {
 public:
  void onLogEntry(YLog* log, YLog::LogEntry& entry) override {
    std::chrono::microseconds delay;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      entries_.push_back(entry);
      logs_.push_back(log);
      delay = delay_;
    }
    if (delay.count() > 0) std::this_thread::sleep_for(delay);
  }

  void setDelay(std::chrono::microseconds delay) {
    std::lock_guard<std::mutex> lock(mutex_);
    delay_ = delay;
  }

  std::vector<YLog::LogEntry> entries() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_;
  }

  // The buffers (finished lines) of the entries, in arrival order.
  std::vector<std::string> lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> buffers;
    buffers.reserve(entries_.size());
    for (const YLog::LogEntry& entry : entries_) buffers.push_back(entry.buffer);
    return buffers;
  }

  // The log passed with each entry.
  std::vector<YLog*> logs() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return logs_;
  }

  size_t count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_.size();
  }

  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.clear();
    logs_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<YLog::LogEntry> entries_;
  std::vector<YLog*> logs_;
  std::chrono::microseconds delay_{0};
};

}  // namespace testutil
