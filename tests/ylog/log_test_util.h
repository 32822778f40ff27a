// Helpers of the log tests: a log whose flush thread stays out of the way,
// a blocked backup, and line splitting; console capture comes from
// testutil/console_capture.h.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "testutil/console_capture.h"
#include "ylog/ylog.h"

namespace testutil {

// Flush period of a log whose thread should not flush during a test.
constexpr uint32_t kQuietPeriodMs = 2000;

// A log whose flush thread has made its first, empty run and sleeps for the
// rest of the period, so that the test alone calls dumpToFile(). Destroying
// it waits for the end of that period.
inline std::unique_ptr<YLog> makeQuietLog() {
  auto log = std::make_unique<YLog>(kQuietPeriodMs);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  return log;
}

// Keeps a log file's backup from being made: a directory in its place,
// which the log file cannot be renamed over.
inline void blockBackup(const std::string& backup) { std::filesystem::create_directory(backup); }

// Lines of a text cut after each "\r\n"; a trailing piece without line end
// is returned as the last element.
inline std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
    lines.push_back(text.substr(start, end - start));
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

}  // namespace testutil
