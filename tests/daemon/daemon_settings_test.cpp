// Where the daemon's five settings come from: the command line, a named INI
// file or the default one. Each case is seen twice: in the start block of the
// log and in the library's INFO reply. The daemon is killed afterwards.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "daemon_fixture.h"

namespace daemontest {
namespace {

// Marks in a case's text for the free port of the test, in decimal and in
// eight hexadecimal digits.
const char kPortMark[] = "{port}";
// Both marks may stand in one text in either order: the opening brace belongs to the mark, so
// "{port}" is not found inside "{hexport}".
const char kHexPortMark[] = "{hexport}";

// Changes text in place. The mark must not be empty, since an empty one would be found again after
// every insertion and the loop would not end.
void replaceAll(std::string& text, const std::string& mark, const std::string& by) {
  // The search goes on behind the inserted text, so a replacement that contains the mark itself is
  // not replaced again.
  for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + by.size()))
    text.replace(at, mark.size(), by);
}

// Takes its text by value, so the case tables keep their marks and each test can fill in its own
// port.
std::string withPort(std::string text, int port) {
  char hex[16];
  // The zero padding to eight digits matters to the Low32Bits case, which puts "0x1" in front:
  // port 51000 gives 0000c738, so the file says 0x10000c738, which is 2^32 + 51000.
  std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(port));
  replaceAll(text, kPortMark, std::to_string(port));
  replaceAll(text, kHexPortMark, hex);
  return text;
}

class DaemonSettingsTest : public DaemonTest {
 protected:
  int port = freePort();
};

struct CommandLineCase {
  const char* name;
  std::vector<std::string> args;
  // The values stand in the order port, connections, threads, queue size, queue time-out, as the
  // case with the long options shows: 3, 2, 20 and 250 follow the port.
  DorvaneLightServerConfig expected;  // port 0 stands for the free port
};

TEST_F(DaemonSettingsTest, CommandLineOptionsOrTheirDefaults) {
  const std::vector<CommandLineCase> cases = {
      {"only the port", {"-p", kPortMark}, {0, 1, 1, 10, 0}},
      {"long options",
       {"--connections", "3", "--port", kPortMark, "--threads", "2", "--threadQueuesize", "20",
        "--queueTimeout", "250"},
       {0, 3, 2, 20, 250}},
      {"short options with =",
       {"-c=4", "-p=" + std::string(kPortMark), "-t=3", "-q=5", "-o=7"},
       {0, 4, 3, 5, 7}},
      {"threads not a number", {"-p", kPortMark, "-t", "abc"}, {0, 1, 1, 10, 0}},
      {"threads with a trailing letter", {"-p", kPortMark, "-t", "4x"}, {0, 1, 4, 10, 0}},
      {"leading blanks", {"-p", kPortMark, "-c", "  6"}, {0, 6, 1, 10, 0}},
      {"the later occurrence counts", {"-p", "1", "--port", kPortMark}, {0, 1, 1, 10, 0}},
  };
  for (const CommandLineCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts a daemon of its own, so it asks for a port anew instead of relying on the
    // previous case's.
    port = freePort();
    std::vector<std::string> args;
    for (const std::string& arg : c.args) args.push_back(withPort(arg, port));
    DorvaneLightServerConfig expected = c.expected;
    expected.port = port;
    // Declared inside the loop so that its destructor kills and reaps this case's daemon before
    // the next one starts.
    DaemonProcess process;
    ASSERT_TRUE(process.start(args, rules));
    process.waitForOutput(hasWholeBlock, kStartTimeout);
    // The build revision is taken from the output itself, so the comparison is exact in all else
    // but holds for whatever revision was built.
    EXPECT_EQ(process.output(), startBlock(expected, buildRevisionIn(process.output())));
    EXPECT_EQ(requestLine(port, "INFO", kStartTimeout), infoReply(expected));
  }
}

struct IniCase {
  const char* name;
  const char* content;
  DorvaneLightServerConfig expected;  // port 0 stands for the free port
};

// GoogleTest finds this by argument-dependent lookup and shows the case's name in its messages
// instead of the struct's raw bytes.
void PrintTo(const IniCase& c, std::ostream* out) { *out << c.name; }

class DaemonIniTest : public DaemonSettingsTest, public ::testing::WithParamInterface<IniCase> {};

TEST_P(DaemonIniTest, ReadsTheDefaultSection) {
  const std::string ini = dir.file("dorvane.ini");
  testutil::writeFile(ini, withPort(GetParam().content, port));
  DorvaneLightServerConfig expected = GetParam().expected;
  expected.port = port;
  startWithRules({"--ini", ini});
  expectServing(infoLine("Start parser file : " + ini), expected);
}

// Numbers in the file follow C's prefixes and keep their low 32 bits: 010 is 8, 0x10 is 16, and
// 0x100000002 is 2^32 + 2 and so gives 2 connections. Where a threads line is not taken as a key,
// the expected count is the default 1, not the 4 written there.
INSTANTIATE_TEST_SUITE_P(
    Cases, DaemonIniTest,
    ::testing::Values(
        IniCase{"AllFive",
                "[default]\nconnections = 2\nport = {port}\nthreads = 3\n"
                "threadQueuesize = 4\nqueueTimeout = 5\n",
                {0, 2, 3, 4, 5}},
        IniCase{"MissingKeysTakeDefaults", "[default]\nport={port}\n", {0, 1, 1, 10, 0}},
        IniCase{"CaseInsensitiveNamesAndHexadecimal",
                "[DEFAULT]\nPort = 0x{hexport}\nthreadQueueSize = 0x10\n",
                {0, 1, 1, 16, 0}},
        IniCase{
            "LeadingZeroIsOctal", "[default]\nport = {port}\nthreads = 010\n", {0, 1, 8, 10, 0}},
        IniCase{"Low32Bits",
                "[default]\nport = 0x1{hexport}\nconnections = 0x100000002\n",
                {0, 2, 1, 10, 0}},
        IniCase{"OnlyTheLeadingNumberCounts",
                "[default]\nport = {port}\nconnections = 12abc\nthreads = abc\n",
                {0, 12, 1, 10, 0}},
        IniCase{"FirstOfDuplicateKeys",
                "[default]\nport = {port}\nthreads = 2\nthreads = 5\n",
                {0, 1, 2, 10, 0}},
        IniCase{"IndentedLineContinuesTheValue",
                "[default]\nport = {port}\n  threads = 4\n",
                {0, 1, 1, 10, 0}},
        IniCase{"ReadingStopsAtAMalformedLine",
                "[default]\nport = {port}\nthis line is malformed\nthreads = 4\n",
                {0, 1, 1, 10, 0}},
        IniCase{"OtherSectionsAreIgnored",
                "[other]\nthreads = 4\n[default]\nport = {port} ; comment\n",
                {0, 1, 1, 10, 0}}),
    [](const ::testing::TestParamInfo<IniCase>& info) { return std::string(info.param.name); });

TEST_F(DaemonSettingsTest, IniOptionIgnoresTheOtherOptions) {
  const std::string ini = dir.file("dorvane.ini");
  testutil::writeFile(ini, withPort("[default]\nport = {port}\n", port));
  // Each ignored option differs from what is expected: 9 threads and 5 connections would show if
  // the command line filled in the keys that the file leaves out, where the defaults 1 and 1 must
  // appear.
  startWithRules({"-p", "700", "-t", "9", "-i", ini, "-c", "5"});
  expectServing(infoLine("Start parser file : " + ini), {port, 1, 1, 10, 0});
}

// The next two read or use the defaults as they are on this machine: port
// 51000 may be taken and /opt/dorvaneserver/dorvane.ini may or may not exist,
// so they check what the daemon logs, whether or not it then starts.

TEST_F(DaemonSettingsTest, PlainArgumentRunsWithAllDefaults) {
  // An argument that is no option still keeps the default file from being read: the expected
  // output is the start block alone, with no "Start parser file" line before it.
  startWithRules({"plain"});
  EXPECT_EQ(daemon.output(), startBlock({51000, 1, 1, 10, 0}, buildRevisionIn(daemon.output())));
}

TEST_F(DaemonSettingsTest, NoArgumentsOrAnEmptyIniValueReadTheDefaultFile) {
  const std::string opening = infoLine(std::string("Start parser file : ") + kDefaultIni);
  const std::string failure = criticalLine(std::string("Error to open file ") + kDefaultIni);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, std::vector<std::string>{"-i", ""}}) {
    // The size tells the two cases apart in a failure message: 0 for no arguments, 2 for the empty
    // value.
    SCOPED_TRACE(args.size());
    DaemonProcess process;
    ASSERT_TRUE(process.start(args, rules));
    // Either ending stops the wait early: the complete failure output, or a whole start block when
    // the file could be read.
    process.waitForOutput(
        [&](const std::string& out) { return out == opening + failure || hasWholeBlock(out); },
        kStartTimeout);
    const std::string& out = process.output();
    // An output shorter than the opening line fails here as a plain mismatch, since substr cuts at
    // the end of the string.
    ASSERT_EQ(out.substr(0, opening.size()), opening);
    if (out == opening + failure) {
      EXPECT_EQ(process.waitForExit(kStartTimeout), 1);
    } else {
      // Only the block's presence is checked, because its values depend on the file this machine
      // has.
      EXPECT_TRUE(hasWholeBlock(out)) << out;
    }
  }
}

}  // namespace
}  // namespace daemontest
