// The flush: appending queued lines to log files and rotating them.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "testutil/temp_dir.h"
#include "ylog/log_test_util.h"
#include "ylog/ylog.h"

namespace {

namespace fs = std::filesystem;

// The SIMPLE prefix of topic "T", id 0, INFO, and the line end.
const std::string kPrefix = "[T        : 0x0000 : INFO] -> ";
constexpr size_t kFraming = 30 + 2;

class YLogFilesTest : public testing::Test {
 protected:
  YLogFilesTest() : log(testutil::makeQuietLog()) {}

  void rule(const std::vector<std::string>& files, const std::vector<size_t>& sizes) {
    log->addTopic("T", YLogConfig::INFO, YLogConfig::SIMPLE, files, sizes);
  }
  // Writes a line of exactly `bytes` bytes (line end included) made of `fill`.
  std::string writeLine(size_t bytes, char fill = 'x') {
    const std::string message(bytes - kFraming, fill);
    log->write("T", 0, YLogConfig::INFO, "f.cpp", 1, "%s", message.c_str());
    return kPrefix + message + "\r\n";
  }

  testutil::TempDir dir;
  std::unique_ptr<YLog> log;
};

TEST_F(YLogFilesTest, EveryFileGetsEveryLineInQueueOrder) {
  const std::string a = dir.file("a.log"), b = dir.file("b.log");
  rule({a, "[STDOUT]", b}, {0, 0, 0});
  std::string lines;
  testutil::captureStdout([&] {
    lines += writeLine(40, '1');
    lines += writeLine(50, '2');
    lines += writeLine(60, '3');
  });
  log->dumpToFile();
  EXPECT_EQ(testutil::readFile(a), lines);
  EXPECT_EQ(testutil::readFile(b), lines);
  EXPECT_FALSE(fs::exists("[STDOUT]"));
}

struct RotationCase {
  const char* name;
  long existing;  // bytes already in the log file; -1: no file
  size_t limit;
  size_t line;
  bool rotates;
};

void PrintTo(const RotationCase& c, std::ostream* os) { *os << c.name; }

class YLogRotationTest : public YLogFilesTest, public testing::WithParamInterface<RotationCase> {};

TEST_P(YLogRotationTest, RotatesOnlyWhenLineWouldPassLimit) {
  const RotationCase& c = GetParam();
  const std::string path = dir.file("app.log"), backup = path + ".bkp";
  const std::string old(c.existing < 0 ? 0 : static_cast<size_t>(c.existing), 'o');
  if (c.existing >= 0) testutil::writeFile(path, old);
  testutil::writeFile(backup, "stale");
  rule({path}, {c.limit});
  const std::string line = writeLine(c.line);
  log->dumpToFile();
  if (c.rotates) {
    EXPECT_EQ(testutil::readFile(backup), old);
    EXPECT_EQ(testutil::readFile(path), line);
  } else {
    EXPECT_EQ(testutil::readFile(backup), "stale");
    EXPECT_EQ(testutil::readFile(path), old + line);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Thresholds, YLogRotationTest,
    testing::Values(RotationCase{"GrowsToExactlyTheLimit", 60, 100, 40, false},
                    RotationCase{"OneByteOverRotatesFirst", 61, 100, 40, true},
                    RotationCase{"LimitZeroNeverRotates", 5000, 0, 40, false},
                    RotationCase{"LineLongerThanLimitAppended", 10, 30, 40, false},
                    RotationCase{"MissingFileCreated", -1, 100, 40, false}),
    [](const testing::TestParamInfo<RotationCase>& info) { return std::string(info.param.name); });

TEST_F(YLogFilesTest, OverlongLineIsRotatedAwayByNextLine) {
  const std::string path = dir.file("app.log"), backup = path + ".bkp";
  rule({path}, {50});
  const std::string longLine = writeLine(60, 'L');
  const std::string first = writeLine(40, '1');
  log->dumpToFile();
  EXPECT_EQ(testutil::readFile(backup), longLine);  // created by the first rotation
  EXPECT_EQ(testutil::readFile(path), first);

  const std::string second = writeLine(40, '2');
  log->dumpToFile();
  EXPECT_EQ(testutil::readFile(backup), first);  // replaced by the second rotation
  EXPECT_EQ(testutil::readFile(path), second);
}

// One flush rotates before each line that would pass the limit, however
// many lines it writes: five lines of 40 bytes with a limit of 100.
TEST_F(YLogFilesTest, OneFlushRotatesBeforeEachLineThatWouldPassLimit) {
  const std::string path = dir.file("app.log"), backup = path + ".bkp";
  rule({path}, {100});
  std::vector<std::string> lines;
  for (char fill : {'1', '2', '3', '4', '5'}) lines.push_back(writeLine(40, fill));
  log->dumpToFile();
  EXPECT_EQ(testutil::readFile(backup), lines[2] + lines[3]);
  EXPECT_EQ(testutil::readFile(path), lines[4]);
}

TEST_F(YLogFilesTest, MissingDirectoryLosesOnlyItsOwnLines) {
  const std::string lost = dir.file("missing/x.log"), kept = dir.file("kept.log");
  rule({lost, kept}, {100, 100});
  std::string lines = writeLine(40, 'a');
  lines += writeLine(40, 'b');
  log->dumpToFile();
  EXPECT_FALSE(fs::exists(dir.file("missing")));
  EXPECT_EQ(testutil::readFile(kept), lines);
}

TEST_F(YLogFilesTest, QueuedLinesReachFilesWhenLogIsDestroyed) {
  const std::string path = dir.file("app.log");
  rule({path}, {0});
  std::string lines = writeLine(40, 'a');
  lines += writeLine(40, 'b');
  log.reset();
  EXPECT_EQ(testutil::readFile(path), lines);
}

// A backup that cannot be made must not cost the log file its content.
TEST_F(YLogFilesTest, UnwritableBackupLeavesLogFileIntact) {
  const std::string path = dir.file("app.log");
  const std::string old(61, 'o');
  testutil::writeFile(path, old);
  testutil::blockBackup(path + ".bkp");
  rule({path}, {100});
  const std::string line = writeLine(40);
  log->dumpToFile();
  EXPECT_EQ(testutil::readFile(path), old + line);
}

// The rotation replaces whatever holds the backup's name, and writes through
// nothing: a link there is replaced by the rotated file, not followed.
TEST_F(YLogFilesTest, BackupLinkIsReplacedByRotatedFile) {
  const std::string path = dir.file("app.log"), backup = path + ".bkp";
  const std::string target = dir.file("target");
  const std::string old(61, 'o');
  testutil::writeFile(target, "target");
  const std::string targets[] = {"/dev/full", target};
  for (const std::string& linked : targets) {
    SCOPED_TRACE(linked);
    testutil::writeFile(path, old);
    fs::remove(backup);
    fs::create_symlink(linked, backup);
    rule({path}, {100});
    const std::string line = writeLine(40);
    log->dumpToFile();
    EXPECT_FALSE(fs::is_symlink(backup));
    EXPECT_EQ(testutil::readFile(backup), old);
    EXPECT_EQ(testutil::readFile(path), line);
  }
  EXPECT_EQ(testutil::readFile(target), "target");
}

}  // namespace
