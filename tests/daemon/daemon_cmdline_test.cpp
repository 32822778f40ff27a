// The daemon's answers to the help option and to faulty command lines: only
// console lines, no log, exit status 255.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "daemon_fixture.h"

namespace daemontest {
namespace {

struct CommandLineCase {
  std::vector<std::string> args;
  std::string expected;  // the whole standard output
};

// Brackets keep the argument borders visible in a failure trace: "-p", "900" becomes "[-p][900]".
std::string joined(const std::vector<std::string>& args) {
  std::string text;
  for (const std::string& arg : args) text += "[" + arg + "]";
  return text;
}

// Each case gets a fresh daemon without a rule file. A failed start returns from here and skips
// the remaining cases, while a wrong status or text lets the next one run.
void expectOutputAndStatus255(const std::vector<CommandLineCase>& cases) {
  for (const CommandLineCase& c : cases) {
    SCOPED_TRACE(joined(c.args));
    DaemonProcess daemon;
    ASSERT_TRUE(daemon.start(c.args, std::nullopt));
    // Wait for the exit first, since the output of a running daemon may still be incomplete.
    EXPECT_EQ(daemon.waitForExit(kStartTimeout), 255);
    EXPECT_EQ(daemon.output(), c.expected);
  }
}

TEST(DaemonCommandLineTest, HelpPrintsOnlyTheUsage) {
  const std::string usage = consoleLine(kUsage);
  // Whichever comes first decides: "-h --bogus" gives the usage, but "--bogus --help" in the next
  // test is an error.
  expectOutputAndStatus255({
      {{"-h"}, usage},
      {{"--help"}, usage},
      {{"-h", "--bogus"}, usage},
      {{"-p", "900", "--help"}, usage},
      {{"-i", "/nonexistent.ini", "-h"}, usage},
  });
}

TEST(DaemonCommandLineTest, ErrorPrintsItsDescriptionThenTheUsage) {
  auto error = [](const std::string& description) {
    return consoleLine(description) + consoleLine(kUsage);
  };
  const std::string misplaced =
      "Misplaced option '-p' detected. All option have to be BEFORE "
      "the first argument";
  // In "-px" the letter p is known, so x is the one reported. In "--port -t 2" the "-t" is not
  // taken as the port's value.
  expectOutputAndStatus255({
      {{"--bogus"}, error("Unknown option: 'bogus'")},
      {{"--bogus", "--help"}, error("Unknown option: 'bogus'")},
      {{"-x"}, error("Unknown option: 'x'")},
      {{"-px"}, error("Unknown option: 'x'")},
      {{"-p52000"}, error("Unknown option: '5'")},  // a group of short options, not a value
      {{"-p"}, error("Missing required value for option: 'p'")},
      {{"--port"}, error("Missing required value for option: 'port'")},
      {{"--port", "-t", "2"}, error("Missing required value for option: 'port'")},
      {{"plain", "-p", "900"}, error(misplaced)},
      {{"-pt=1"}, error("Malformed short-options: 'pt'")},
  });
}

}  // namespace
}  // namespace daemontest
