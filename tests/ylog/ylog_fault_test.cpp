// The log under real faults: log files and backups that cannot be written,
// a FIFO as a log file, a log file far larger than memory, a full file
// system, rule files of random bytes and of ten megabytes. Each ends in its
// defined outcome: lines lost only where they cannot go, files holding whole
// lines only, rules loaded or replaced by the built-in ones, and no crash.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "testutil/temp_dir.h"
#include "ylog/capture_sink.h"
#include "ylog/log_test_util.h"
#include "ylog/ylog.h"

namespace {

namespace fs = std::filesystem;
using testutil::captureStdout;

constexpr uint32_t kShortPeriodMs = 20;
const char kTimestamp[] = R"(\d{4}:\d{2}:\d{2} \d{2}:\d{2}:\d{2}\.\d{6})";

// The SIMPLE prefix of topic "T", id 0, INFO.
const std::string kPrefix = "[T        : 0x0000 : INFO] -> ";

class YLogFileFaultTest : public testing::Test {
 protected:
  YLogFileFaultTest() : log(testutil::makeQuietLog()) {}

  void rule(const std::vector<std::string>& files, const std::vector<size_t>& sizes) {
    log->addTopic("T", YLogConfig::INFO, YLogConfig::SIMPLE, files, sizes);
  }
  // Writes `count` lines of 40 bytes each and flushes them; returns them.
  std::string writeAndFlush(int count, char fill) {
    std::string lines;
    for (int i = 0; i < count; ++i) {
      const std::string message(40 - kPrefix.size() - 2, fill);
      log->write("T", 0, YLogConfig::INFO, "f.cpp", 1, "%s", message.c_str());
      lines += kPrefix + message + "\r\n";
    }
    log->dumpToFile();
    return lines;
  }

  testutil::TempDir dir;
  std::unique_ptr<YLog> log;
};

// A log file that can never be written costs only its own lines, batch after
// batch; it is left as it was and never gets a backup.
TEST_F(YLogFileFaultTest, UnwritableLogFileLosesOnlyItsOwnLines) {
  const struct {
    const char* name;
    const char* path;  // inside the test directory
    void (*make)(const std::string& path);
    bool (*untouched)(const std::string& path);
  } cases[] = {
      {"UnderRegularFile", "plain/x.log",
       [](const std::string& path) { testutil::writeFile(fs::path(path).parent_path(), "plain"); },
       [](const std::string& path) {
         return testutil::readFile(fs::path(path).parent_path()) == "plain";
       }},
      {"DirectoryInItsPlace", "x.log", [](const std::string& path) { fs::create_directory(path); },
       [](const std::string& path) { return fs::is_directory(path) && fs::is_empty(path); }},
      {"OnFullDevice", "full.log",
       [](const std::string& path) { fs::create_symlink("/dev/full", path); },
       [](const std::string& path) {
         return fs::is_symlink(path) && fs::read_symlink(path) == "/dev/full";
       }},
      // Opening it to read its size or to append would wait for a writer
      // or a reader.
      {"Fifo", "x.fifo", [](const std::string& path) { mkfifo(path.c_str(), 0600); },
       [](const std::string& path) { return fs::is_fifo(path); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bad = dir.file(c.path);
    const std::string kept = dir.file(std::string(c.name) + ".log");
    c.make(bad);
    // A limit of 50 would rotate a file that held a line already.
    rule({bad, "[STDOUT]", kept}, {50, 0, 0});
    std::string lines;
    captureStdout([&] {
      lines += writeAndFlush(3, 'a');
      lines += writeAndFlush(3, 'b');
    });
    EXPECT_EQ(testutil::readFile(kept), lines);
    EXPECT_TRUE(c.untouched(bad));
    EXPECT_FALSE(fs::exists(fs::symlink_status(bad + ".bkp")));
  }
}

// While the backup cannot be made, the log file keeps every line and grows
// past its limit; once the backup can be made again, the next rotation moves
// the whole content there.
TEST_F(YLogFileFaultTest, BlockedBackupKeepsEveryLineUntilRotationSucceeds) {
  const std::string path = dir.file("app.log"), backup = path + ".bkp";
  std::string content(61, 'o');
  testutil::writeFile(path, content);
  testutil::blockBackup(backup);
  rule({path}, {100});
  for (const char fill : {'1', '2', '3'}) content += writeAndFlush(1, fill);
  EXPECT_EQ(testutil::readFile(path), content);

  fs::remove(backup);
  const std::string next = writeAndFlush(1, '4');
  EXPECT_EQ(testutil::readFile(backup), content);
  EXPECT_EQ(testutil::readFile(path), next);
}

// A FIFO among a rule's files, even one that a reader waits on, is never
// opened: the flush thread goes on with the other files, the FIFO gets
// nothing, and destroying the log returns.
TEST(YLogFifoFileTest, FifoLogFileStopsNeitherFlushThreadNorOtherFiles) {
  testutil::TempDir dir;
  const std::string fifo = dir.file("log.fifo"), healthy = dir.file("healthy.log");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  auto log = std::make_unique<YLog>(kShortPeriodMs);
  log->addTopic("T", YLogConfig::INFO, YLogConfig::SIMPLE, {fifo, healthy}, {0, 0});
  std::string lines;
  for (const char* message : {"one", "two", "three"}) {
    log->write("T", 0, YLogConfig::INFO, "f.cpp", 1, "%s", message);
    lines += kPrefix + message + "\r\n";
  }
  log.reset();  // its flush thread's last flush, then one more
  EXPECT_EQ(testutil::readFile(healthy), lines);
  char byte = 0;
  EXPECT_LE(read(reader, &byte, 1), 0);  // no data, only end of file or "try again"
  close(reader);
}

// Peak resident memory of the process so far, in bytes.
size_t peakResidentBytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<size_t>(usage.ru_maxrss) * 1024;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kMeasuresMemory = false;  // shadow memory would swamp the figure
#else
constexpr bool kMeasuresMemory = true;
#endif

// Four times this machine's memory.
uint64_t farMoreThanMemory() {
  return 4 * static_cast<uint64_t>(sysconf(_SC_PHYS_PAGES)) *
         static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

// The last n bytes of a file.
std::string tailOf(const std::string& path, size_t n) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(-static_cast<std::streamoff>(n), std::ios::end);
  std::string tail(n, '\0');
  in.read(tail.data(), static_cast<std::streamsize>(n));
  return tail;
}

// A rotation costs the same whatever the file's size and holds none of it
// in memory: a sparse log file far larger than the machine's memory is
// rotated to its backup, or, while the backup is blocked, kept and appended
// to line after line, and the process's memory does not grow.
TEST_F(YLogFileFaultTest, HugeLogFileRotatesWithoutBeingRead) {
  const uint64_t huge = farMoreThanMemory();
  constexpr size_t kLimit = 1000 * 1000;
  for (const bool blocked : {false, true}) {
    SCOPED_TRACE(blocked ? "BackupBlocked" : "BackupFree");
    const std::string path = dir.file(blocked ? "blocked.log" : "free.log"), backup = path + ".bkp";
    testutil::writeFile(path, "");
    fs::resize_file(path, huge);
    if (blocked) testutil::blockBackup(backup);
    rule({path}, {kLimit});
    const size_t peakBefore = peakResidentBytes();
    std::string lines = writeAndFlush(1, 'a');
    lines += writeAndFlush(3, 'b');
    if (kMeasuresMemory) {
      EXPECT_LT(peakResidentBytes() - peakBefore, kLimit);
    }
    if (blocked) {
      EXPECT_EQ(fs::file_size(path), huge + lines.size());
      EXPECT_EQ(tailOf(path, lines.size()), lines);
    } else {
      EXPECT_EQ(fs::file_size(backup), huge);
      EXPECT_EQ(testutil::readFile(path), lines);
    }
  }
}

// Where it can, this test process mounts in a mount namespace of its own,
// made before any thread starts (unshare refuses a process with threads),
// so that its mounts go with the process however it ends. Where "/" is no
// mount point (a chroot), the namespace cannot be made private and the
// mounts are only as tidy as the destructor below. Needs root.
[[maybe_unused]] const bool kOwnMountNamespace =
    unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;

// A file system of a few pages, mounted on a directory of its own and
// unmounted when the object goes. Mounting needs root.
class SmallFileSystem {
 public:
  SmallFileSystem(const std::string& path, const char* options) : path(path) {
    fs::create_directory(path);
    mounted = mount("tmpfs", path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, options) == 0;
  }
  ~SmallFileSystem() {
    if (mounted) umount2(path.c_str(), MNT_DETACH);
  }
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;

  std::string file(const std::string& name) const { return path + "/" + name; }

  const std::string path;
  bool mounted = false;
};

// On a full file system a short append is taken back, so the log file holds
// whole lines only; once there is room again, the next line follows the
// last whole one. The other file of the rule gets every line.
TEST_F(YLogFileFaultTest, FullFileSystemLeavesOnlyWholeLines) {
  SmallFileSystem small(dir.file("small"), "size=16k");
  if (!small.mounted) GTEST_SKIP() << "mounting a tmpfs needs root";
  const std::string filler = small.file("filler"), full = small.file("x.log");
  const std::string kept = dir.file("kept.log");
  testutil::writeFile(filler, std::string(4096, 'f'));
  rule({full, kept}, {0, 0});
  // Two queues' worth of 40-byte lines: more than the 12 KiB left, which is
  // no whole number of lines.
  std::string lines = writeAndFlush(200, 'a');
  lines += writeAndFlush(200, 'b');
  const std::string whole = testutil::readFile(full);
  EXPECT_GT(whole.size(), 0u);
  EXPECT_LT(whole.size(), lines.size());
  EXPECT_EQ(whole, lines.substr(0, whole.size()));
  EXPECT_EQ(whole.size() % 40, 0u);

  fs::remove(filler);
  const std::string next = writeAndFlush(3, 'c');
  EXPECT_EQ(testutil::readFile(full), whole + next);
  EXPECT_EQ(testutil::readFile(kept), lines + next);
}

// A flush's lines for one file go out in one write; on a full file system
// that write is taken back and the lines go one by one, so that every whole
// line that fits is kept.
TEST_F(YLogFileFaultTest, FullFileSystemKeepsEveryWholeLineOfOneWrite) {
  SmallFileSystem small(dir.file("small"), "size=16k");
  if (!small.mounted) GTEST_SKIP() << "mounting a tmpfs needs root";
  const std::string filler = small.file("filler"), full = small.file("x.log");
  testutil::writeFile(filler, std::string(10000, 'f'));
  rule({full}, {0});
  const std::string lines = writeAndFlush(200, 'a');  // 8000 bytes, about 6 KiB left
  const std::string whole = testutil::readFile(full);
  EXPECT_GT(whole.size(), 4000u);
  EXPECT_EQ(whole, lines.substr(0, whole.size()));
  EXPECT_EQ(whole.size() % 40, 0u);
}

// A rule file's outcome: its own rules when it loads exactly OK, otherwise
// the built-in ones.
class YLogRuleFileFaultTest : public testing::Test {
 protected:
  // Loads content through configFromFile; returns the console output.
  std::string configure(const std::string& content) {
    testutil::writeFile(path, content);
    return captureStdout([&] { EXPECT_EQ(log.configFromFile(path), YLogConfig::OK); });
  }
  std::string syntaxErrorReport() const {
    return std::string(R"(\[)") + kTimestamp +
           R"( : LOGGER   : 0x0003 : INFO\] -> Loaded config file: )" + path +
           R"( - status: SYNTAX_ERROR - using default\r\n)";
  }

  testutil::TempDir dir;
  const std::string path = dir.file("log.cfg");
  YLog log{kShortPeriodMs};
};

// The rule table as dumpConfigInfo writes it: topics, levels, files, sizes.
std::vector<std::string> dumpedRules(YLog& log) {
  testutil::CaptureSink sink;
  log.addTopic("YLOG", YLogConfig::INFO, YLogConfig::SIMPLE, {}, {});
  log.addSink(&sink);
  log.dumpConfigInfo();
  log.removeSink(&sink);
  return sink.lines();
}

// Random bytes of one of two kinds: any byte at all, or pieces of rule text
// (names, levels, sizes, separators, blanks, NUL, CR) in lines of four to six
// fields, so that some files load and others do not.
std::string randomBytes(std::mt19937& random) {
  std::string text(1 + random() % 4096, '\0');
  for (char& c : text) c = static_cast<char>(random());
  return text;
}

std::string randomRuleText(std::mt19937& random) {
  static const std::string kPieces[] = {
      "A",          "Tx",     "INFO",       "DEBUG",    "CRITICAL",
      "FULL",       "SIMPLE", "a.log",      "[STDOUT]", ",",
      " ",          "\t",     "\r",         "#",        "1K",
      "5mb",        "-3",     "9999999999", "0x1G",     "\xff",
      "%s",         "%n",     "..",         "/",        std::string(1, '\0'),
      "b.log,c.log"};
  std::string text;
  for (int line = 1 + random() % 3; line > 0; --line) {
    for (int field = 4 + random() % 3; field > 0; --field) {
      for (int piece = 1 + random() % 3; piece > 0; --piece) {
        text += kPieces[random() % (sizeof(kPieces) / sizeof(kPieces[0]))];
      }
      if (field > 1) text += ';';
    }
    text += '\n';
  }
  return text;
}

TEST_F(YLogRuleFileFaultTest, RandomBytesEndInFileRulesOrBuiltInRules) {
  YLog builtIn(kShortPeriodMs);
  builtIn.configFromDefault();
  const std::vector<std::string> builtInRules = dumpedRules(builtIn);
  std::mt19937 random(20240517);  // fixed: every run sees the same files
  int loaded = 0, fellBack = 0;
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    const std::string content = round < 20 ? randomBytes(random) : randomRuleText(random);
    const std::string console = configure(content);

    // What the file's rules are on their own decides the outcome.
    YLogConfig fileRules;
    std::string name = path;
    if (fileRules.loadFromFile(name) == YLogConfig::OK) {
      ++loaded;
      YLog expected(kShortPeriodMs);
      for (const auto& keyed : fileRules.entries()) {
        const YLogConfig::Entry& e = keyed.second;
        expected.addTopic(e.topic, e.level, e.tagfmt, e.files, e.sizes);
      }
      EXPECT_EQ(dumpedRules(log), dumpedRules(expected));
      EXPECT_EQ(console, "");  // no rule of the file reports under LOGGER
    } else {
      ++fellBack;
      EXPECT_EQ(dumpedRules(log), builtInRules);
      EXPECT_TRUE(std::regex_match(console, std::regex(syntaxErrorReport()))) << console;
    }
  }
  EXPECT_GT(loaded, 0);
  EXPECT_GT(fellBack, 0);
}

// Ten megabytes; a tenth of that under the thread sanitizer, which makes
// every byte of this single-threaded parse cost some microseconds.
#if defined(__SANITIZE_THREAD__)
constexpr size_t kBigFileBytes = 1000 * 1000;
#else
constexpr size_t kBigFileBytes = 10 * 1000 * 1000;
#endif
constexpr size_t kAlignedLineBytes = 1000;

// Rules "R<n> ; INFO ; SIMPLE ; [STDOUT] ; 0", each padded with blanks to
// 1000 bytes, as a generated rule file might be, and a rule that reports
// the load on the console.
std::string alignedRules() {
  std::string text;
  text.reserve(kBigFileBytes + 100);
  for (size_t n = 0; n < kBigFileBytes / kAlignedLineBytes; ++n) {
    std::string line = "R" + std::to_string(n) + " ; INFO ; SIMPLE ; [STDOUT] ; 0";
    line.resize(kAlignedLineBytes - 1, ' ');
    text += line + "\n";
  }
  return text + "LOGGER ; INFO ; SIMPLE ; [STDOUT] ; 0\n";
}

// A big rule file and topics that have an INFO rule in it, made only by the
// case that runs.
struct BigFile {
  std::string content;
  std::vector<std::string> probes;
};

struct BigFileCase {
  const char* name;
  BigFile (*make)();
  bool loads;
};

void PrintTo(const BigFileCase& c, std::ostream* os) { *os << c.name; }

class YLogBigRuleFileTest : public YLogRuleFileFaultTest,
                            public testing::WithParamInterface<BigFileCase> {};

TEST_P(YLogBigRuleFileTest, LoadsOrFallsBackWithBoundedMemory) {
  const BigFileCase& c = GetParam();
  const BigFile file = c.make();
  const size_t before = peakResidentBytes();
  const std::string console = configure(file.content);
  // The file, its copy as text and the rules: a small multiple of its size.
  if (kMeasuresMemory) {
    EXPECT_LT(peakResidentBytes() - before, 20 * file.content.size());
  }
  if (c.loads) {
    EXPECT_EQ(console,
              "[LOGGER   : 0x0002 : INFO] -> Loaded config file: " + path + " - status: OK\r\n");
  } else {
    EXPECT_TRUE(std::regex_match(console, std::regex(syntaxErrorReport()))) << console;
  }
  for (const std::string& topic : file.probes) {
    const std::string line =
        captureStdout([&] { log.write(topic, 0, YLogConfig::INFO, "f.cpp", 1, "probe"); });
    if (!c.loads) {
      EXPECT_EQ(line, "");
    } else if (topic.size() < 8) {
      EXPECT_EQ(line, "[" + topic + std::string(8 - topic.size(), ' ') +
                          " : 0x0000 : INFO] -> probe\r\n");
    } else {  // the prefix is cut to 511 characters, the line ends as ever
      EXPECT_EQ(line, "[" + topic.substr(0, 510) + "probe\r\n");
    }
  }
}

const std::string kLastAligned = "R" + std::to_string(kBigFileBytes / kAlignedLineBytes - 1);

INSTANTIATE_TEST_SUITE_P(
    Outcomes, YLogBigRuleFileTest,
    testing::Values(BigFileCase{"AlignedRules",
                                [] {
                                  return BigFile{alignedRules(), {"R0", "R5", kLastAligned}};
                                },
                                true},
                    BigFileCase{"AlignedRulesAndOneLongLine",
                                [] {
                                  // A tenth of the file without a separator: malformed.
                                  return BigFile{
                                      alignedRules() + std::string(kBigFileBytes / 10, 'x') + "\n",
                                      {"R0", kLastAligned}};
                                },
                                false},
                    BigFileCase{
                        "OneRuleWithLongTopic",
                        [] {
                          const std::string topic(kBigFileBytes, 'L');
                          return BigFile{
                              topic + ";INFO;SIMPLE;[STDOUT];0\nLOGGER;INFO;SIMPLE;[STDOUT];0\n",
                              {topic}};
                        },
                        true}),
    [](const testing::TestParamInfo<BigFileCase>& info) { return std::string(info.param.name); });

}  // namespace
