// What the daemon tests share: the expected console texts (usage, log lines
// with SIMPLE tags, the fourteen-line start block), the settings as the
// stand-in library reports them, and a fixture with its own directory and a
// rule file that prints the daemon's INFO and CRITICAL lines.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>

#include "daemon_process.h"
#include "dorvane_light_api_server.h"
#include "line_client.h"
#include "testutil/daemon_usage.h"
#include "testutil/start_block.h"
#include "testutil/temp_dir.h"

namespace daemontest {

using std::chrono::milliseconds;

const milliseconds kStartTimeout{15000};
const char kDefaultIni[] = "/opt/dorvaneserver/dorvane.ini";

const char* const kUsage = testutil::kDaemonUsage;

inline std::string consoleLine(const std::string& text) { return "[LOG]\t" + text + "\r\n"; }

inline std::string infoLine(const std::string& text) {
  return "[DORVANESRV : 0x0000 : INFO] -> " + text + "\r\n";
}

inline std::string criticalLine(const std::string& text) {
  return "[DORVANESRV : 0x0000 : CRITICAL] -> " + text + "\r\n";
}

// The stand-in's reply to INFO for a settings record.
using testutil::infoReply;

// The daemon's build revision as its block shows it; empty when missing.
inline std::string buildRevisionIn(const std::string& output) {
  std::smatch match;
  const std::regex build("\tBUILD           :([0-9a-f]{7})\r\n");
  return std::regex_search(output, match, build) ? match[1].str() : std::string();
}

// The library block and the settings block, as SIMPLE INFO lines.
inline std::string startBlock(const DorvaneLightServerConfig& s, const std::string& buildRevision) {
  std::string block;
  for (const std::string& message : testutil::startBlockMessages(s, buildRevision))
    block += infoLine(message);
  return block;
}

// True once the settings block has its closing line.
inline bool hasWholeBlock(const std::string& output) {
  const size_t last = output.find("\tqueueTimeout    : ");
  return last != std::string::npos &&
         output.find(infoLine(std::string(40, '-')), last) != std::string::npos;
}

class DaemonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir.path().empty());
    testutil::writeFile(rules,
                        "DORVANESRV ; INFO     ; SIMPLE ; [STDOUT] ; 0\n"
                        "DORVANESRV ; CRITICAL ; SIMPLE ; [STDOUT] ; 0\n");
  }

  // Starts the daemon with the rule file and waits for its start block.
  void startWithRules(const std::vector<std::string>& args) {
    ASSERT_TRUE(daemon.start(args, rules));
    daemon.waitForOutput(hasWholeBlock, kStartTimeout);
  }

  // The daemon serves with these settings: the start block shows them after
  // the lines before it, and the library reports them over TCP.
  void expectServing(const std::string& linesBefore, const DorvaneLightServerConfig& s) {
    EXPECT_EQ(daemon.output(), linesBefore + startBlock(s, buildRevisionIn(daemon.output())));
    EXPECT_EQ(requestLine(s.port, "INFO", kStartTimeout), infoReply(s));
    EXPECT_TRUE(daemon.running());
  }

  testutil::TempDir dir;
  const std::string rules = dir.file("ylog.cfg");
  DaemonProcess daemon;
};

}  // namespace daemontest
