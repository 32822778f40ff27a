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
#include "testutil/temp_dir.h"
#include "ylog/ylog.h"

namespace testutil {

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

// Flush period of a log whose thread should not flush during a test.
constexpr uint32_t kQuietPeriodMs = 600000;

// A log whose flush thread has just made a run and waits out its long
// period, so that the test alone calls dumpToFile(). Each probe line
// reaches its file by a run that started after the line was written, and a
// run serves every flush request made before it starts; a request is left
// over only when a run started in the moment between a probe line and its
// request, which a second round makes all but impossible.
inline std::unique_ptr<YLog> makeQuietLog() {
  auto log = std::make_unique<YLog>(kQuietPeriodMs);
  const TempDir probeDir;
  const std::string probe = probeDir.file("probe.log");
  log->addTopic("QUIETPROBE", YLogConfig::INFO, YLogConfig::SIMPLE, {probe}, {0});
  for (size_t round = 1; round <= 2; ++round) {
    log->write("QUIETPROBE", 0, YLogConfig::INFO, "probe", 0, "probe");
    log->requestFlush();
    while (splitLines(readFile(probe)).size() < round) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  log->removeTopic("QUIETPROBE", YLogConfig::INFO);
  return log;
}

// Keeps a log file's backup from being made: a directory in its place,
// which the log file cannot be renamed over.
inline void blockBackup(const std::string& backup) { std::filesystem::create_directory(backup); }

}  // namespace testutil
