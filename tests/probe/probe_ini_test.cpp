// dorvaneprobe --check-ini: the five settings the daemon would use and each
// finding, for a table of INI texts, as the built binary prints them; the
// sample INI files of the tree pass clean, a file that cannot be read is told
// apart from one with findings, and one the service's user could not read
// from one it could.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "probe_run.h"
#include "testutil/temp_dir.h"

namespace probetest {
namespace {

using namespace std::string_literals;

const int kIniFindings = 3;
const int kIniUnreadable = 4;
const int kIniServiceCannotRead = 5;

// A fresh directory that every user may search, as the service's user must
// to read a file in it (mkdtemp makes it for its owner only).
class SearchableDir : public testutil::TempDir {
 public:
  SearchableDir() { chmod(path().c_str(), 0755); }
};

// The settings part of a report. The whole output is compared as text, so the order, the spelling
// and the final line feed all count; findings are appended straight after it.
std::string settingsLines(int connections, int port, int threads, int queue, int timeout) {
  return "connections = " + std::to_string(connections) + "\nport = " + std::to_string(port) +
         "\nthreads = " + std::to_string(threads) + "\nthreadQueuesize = " + std::to_string(queue) +
         "\nqueueTimeout = " + std::to_string(timeout) + "\n";
}

// What is printed when no key takes effect. Cases that set some keys repeat these numbers for the
// rest.
const std::string kDefaults = settingsLines(1, 51000, 1, 10, 0);

struct IniCase {
  const char* name;
  std::string content;
  std::string report;  // standard output, "@" standing for the file's path
};

// The report with each "@" replaced by the INI file's path.
std::string withPath(const std::string& report, const std::string& path) {
  // Every "@" is replaced, wherever it stands, so a row cannot expect a literal one in its output.
  std::string text;
  for (char c : report) text += c == '@' ? path : std::string(1, c);
  return text;
}

TEST(ProbeIniTest, SettingsAndFindings) {
  const IniCase cases[] = {
      {"every key set",
       "[default]\nconnections = 8\nport = 52000\nthreads = 4\nthreadQueuesize = 20\n"
       "queueTimeout = 250\n",
       settingsLines(8, 52000, 4, 20, 250)},
      {"case, hexadecimal, octal, comments",
       "; settings\n[DEFAULT]\nPort = 0x200\nthreads = 010 ; eight\n# done\n",
       settingsLines(1, 512, 8, 10, 0)},
      {"malformed line stops the reading", "[default]\nconnections = 8\nthreads 4\nport = 900\n",
       settingsLines(8, 51000, 1, 10, 0) +
           "@:3: malformed line: reading stops here, every key after it takes its default\n"},
      {"unknown key and a key outside the section",
       "port = 900\n[default]\nconections = 8\n[other]\nthreads = 2\n",
       kDefaults + "@:1: key \"port\" outside section [default]: ignored\n"
                   "@:3: unknown key \"conections\" in section [default]: ignored\n"
                   "@:5: key \"threads\" outside section [default]: ignored\n"
                   "@: no setting in section [default]: every setting takes its default\n"},
      {"a key twice: the first value counts", "[default]\nport = 900\nport = 901\n",
       settingsLines(1, 900, 1, 10, 0) + "@:3: \"port\" again: the value on line 2 counts\n"},
      {"an indented line continues a value", "[default]\nport = 900\n  threads = 4\n",
       settingsLines(1, 900, 1, 10, 0) +
           "@:3: indented line: continues the value of \"port\" on line 2, sets no key\n"},
      {"not a number, trailing text", "[default]\nthreads = four\nconnections = 12abc\n",
       settingsLines(12, 51000, 1, 10, 0) +
           "@:2: \"threads\" = \"four\" is not a number: the default 1 applies\n"
           "@:3: \"connections\" = \"12abc\": only its leading number counts\n"},
      {"beyond 32 bits", "[default]\nport = 0x100000000\nthreadQueuesize = 99999999999999999999\n",
       settingsLines(1, 0, 1, -1, 0) +
           "@:2: \"port\" = \"0x100000000\" does not fit in 32 bits: the daemon uses 0\n"
           "@:2: \"port\" = 0 is outside the range 1..65535 the server accepts: the start fails\n"
           "@:3: \"threadQueuesize\" = \"99999999999999999999\" does not fit in 32 bits: the "
           "daemon uses -1\n"
           "@:3: \"threadQueuesize\" = -1 is outside the range 1..2147483647 the server "
           "accepts: the start fails\n"},
      {"outside what the server accepts",
       "[default]\nthreads = 2000\nqueueTimeout = -5\nconnections = 0\n",
       settingsLines(0, 51000, 2000, 10, -5) +
           "@:2: \"threads\" = 2000 is outside the range 1..1024 the server accepts: the start "
           "fails\n"
           "@:3: \"queueTimeout\" = -5 is outside the range 0..2147483647 the server accepts: "
           "the start fails\n"
           "@:4: \"connections\" = 0 is outside the range 1..2147483647 the server accepts: "
           "the start fails\n"},
      {"empty file", "",
       kDefaults + "@: no setting in section [default]: every setting takes "
                   "its default\n"},
      {"a NUL byte at the start of a line", "[default]\nport = 900\n\0threads = 4\n"s,
       settingsLines(1, 900, 1, 10, 0) +
           "@:3: NUL byte at column 1: reading stops here, every key after it takes its "
           "default\n"},
      {"a NUL byte within a value", "[default]\nport = 9\0 00\nthreads = 4\n"s,
       settingsLines(1, 9, 1, 10, 0) +
           "@:2: NUL byte at column 9: reading stops here, every key after it takes its "
           "default\n"},
  };
  SearchableDir dir;
  for (const IniCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file("dorvane.ini");
    testutil::writeFile(path, c.content);
    const ProbeRun run = runProbe({"--check-ini", path});
    const std::string expected = withPath(c.report, path);
    EXPECT_EQ(run.out, expected);
    const bool clean = std::string(c.report).find('@') == std::string::npos;
    EXPECT_EQ(run.status, clean ? 0 : kIniFindings);
    EXPECT_EQ(run.err, "");
  }
}

// Their text, copied where the service could read it: the folders of the
// checkout are not theirs to judge.
TEST(ProbeIniTest, SampleFilesOfTheTreeAreClean) {
  SearchableDir dir;
  for (const char* file : {"packaging/dorvane.ini", "deploy/kubernetes/base/dorvane.ini"}) {
    SCOPED_TRACE(file);
    const std::string copy = dir.file("dorvane.ini");
    testutil::writeFile(copy, testutil::readFile(std::string(DORVANE_SOURCE_DIR) + "/" + file));
    ASSERT_EQ(chmod(copy.c_str(), 0644), 0);
    const ProbeRun run = runProbe({"--check-ini", copy});
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.out.find(": "), std::string::npos) << run.out;
  }
}

TEST(ProbeIniTest, UnreadableFileIsToldApart) {
  testutil::TempDir dir;
  // Two ways to fail: the first path does not exist, and the second is a directory, which Linux
  // lets a program open for reading but not read.
  for (const std::string& path : {dir.file("missing.ini"), dir.path()}) {
    SCOPED_TRACE(path);
    const ProbeRun run = runProbe({"--check-ini", path});
    EXPECT_EQ(run.status, kIniUnreadable);
    // No defaults may be printed here, unlike for an empty file, which is readable and gets the
    // full settings and a finding.
    EXPECT_EQ(run.out, "");
    // rfind with position 0 matches only at the start of the text. The reason after the last colon
    // is left unchecked.
    EXPECT_EQ(run.err.rfind("dorvaneprobe: cannot read the INI file " + path + ": ", 0), 0u)
        << run.err;
  }
}

// The service's user is none of the file's owners: it reads what others may
// read, through folders others may search. The same whoever runs the probe,
// root included.
TEST(ProbeIniTest, WhatTheServiceCouldNotRead) {
  const char kClean[] = "[default]\nport = 900\n";
  const struct {
    const char* name;
    mode_t folder;  // of the folder the file is in, itself in a searchable one
    mode_t file;
    const char* content;
    int status;
    std::string finding;  // the lines after the settings, "@" for the file's path
  } cases[] = {
      {"others may read", 0755, 0644, kClean, 0, ""},
      {"others may read, and only search the folder", 0711, 0604, kClean, 0, ""},
      {"owner only", 0755, 0600, kClean, kIniServiceCannotRead,
       "@: others may not read the file (mode 0600): the service's dynamic user cannot read it, "
       "its start fails\n"},
      {"owner and group", 0755, 0640, kClean, kIniServiceCannotRead,
       "@: others may not read the file (mode 0640): the service's dynamic user cannot read it, "
       "its start fails\n"},
      {"a folder others may not search", 0750, 0644, kClean, kIniServiceCannotRead,
       "@: others may not search the folder # (mode 0750): the service's dynamic user cannot "
       "read the file, its start fails\n"},
      {"findings in the text as well", 0755, 0600, "[default]\nport = 900\nthreads 4\n",
       kIniServiceCannotRead,
       "@:3: malformed line: reading stops here, every key after it takes its default\n"
       "@: others may not read the file (mode 0600): the service's dynamic user cannot read it, "
       "its start fails\n"},
  };
  SearchableDir dir;
  const std::string folder = dir.file("settings");
  // Every mode of the table leaves the owner free to write the next file.
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = folder + "/dorvane.ini";
    testutil::writeFile(path, c.content);
    ASSERT_EQ(chmod(path.c_str(), c.file), 0);
    ASSERT_EQ(chmod(folder.c_str(), c.folder), 0);
    const ProbeRun run = runProbe({"--check-ini", path});
    EXPECT_EQ(run.status, c.status);
    std::string finding = withPath(c.finding, path);
    const size_t at = finding.find('#');
    if (at != std::string::npos) finding.replace(at, 1, folder);
    EXPECT_EQ(run.out, settingsLines(1, 900, 1, 10, 0) + finding);
    EXPECT_EQ(run.err, "");
  }
}

}  // namespace
}  // namespace probetest
