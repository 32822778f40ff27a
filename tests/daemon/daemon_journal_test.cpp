// The daemon's own lines when its console is the journal's stream: "[LOG]"
// lines carry priority 6, a command-line error 3, and the line on standard
// error that says why a start failed 3, beside the log's own prefixes.
// Elsewhere every test of the daemon sees its lines without a prefix.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "daemon_fixture.h"

namespace daemontest {
namespace {

struct JournalCase {
  const char* name;
  std::vector<std::string> args;
  int status;
  std::string output;  // standard output and standard error, one stream
};

class DaemonJournalTest : public DaemonTest {};

TEST_F(DaemonJournalTest, OwnLinesCarryTheirPriority) {
  const std::string missing = dir.file("missing.ini");
  const std::string usage = std::string("<6>[LOG]\t") + kUsage + "\r\n";
  const JournalCase cases[] = {
      {"help", {"-h"}, 255, usage},
      {"unknown option", {"--bogus"}, 255, "<3>[LOG]\tUnknown option: 'bogus'\r\n" + usage},
      {"INI file missing",
       {"-i", missing},
       1,
       "<6>" + infoLine("Start parser file : " + missing) + "<2>" +
           criticalLine("Error to open file " + missing) +
           "<3>dorvaneserviced: start failed: cannot read the INI file " + missing +
           ": No such file or directory\n"},
  };
  for (const JournalCase& c : cases) {
    SCOPED_TRACE(c.name);
    Launch launch;
    launch.journalConsole = true;
    DaemonProcess process;
    ASSERT_TRUE(process.start(c.args, rules, launch));
    EXPECT_EQ(process.waitForExit(kStartTimeout), c.status);
    EXPECT_EQ(process.output(), c.output);
  }
}

}  // namespace
}  // namespace daemontest
