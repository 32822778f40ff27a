/*
 * Checks line formats, rule matching, the queue, sinks, configuration loading and the process-wide
 * log through the log's public calls. A typical test adds a rule for one topic and level, writes a
 * message and compares some of three outputs: the captured console, the entries a sink received,
 * and a log file read after dumpToFile or destroy. The rule table is read back indirectly:
 * ruleKeys makes the log print it into a sink and parses the lines. Tests that depend on what is
 * still queued swap the fixture's log for one from makeQuietLog.
 */
#include "ylog/ylog.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "testutil/temp_dir.h"
#include "ylog/capture_sink.h"
#include "ylog/log_test_util.h"
#include "yutils/yutils_strings.h"

namespace {

using testutil::captureStdout;
using testutil::splitLines;

constexpr uint32_t kShortPeriodMs = 20;
const char kTimestamp[] = R"(\d{4}:\d{2}:\d{2} \d{2}:\d{2}:\d{2}\.\d{6})";
const std::vector<std::string> kConsoleOnly = {"[STDOUT]"};

// regex_match must consume the whole text, so an extra line before or after the expected one makes
// this false.
bool fullMatch(const std::string& text, const std::string& pattern) {
  return std::regex_match(text, std::regex(pattern));
}

// "topic/LEVEL" of every rule, in table order, read back through
// dumpConfigInfo (which needs a rule of its own; it is left out).
std::vector<std::string> ruleKeys(YLog& log) {
  testutil::CaptureSink sink;
  // The rule has no files, so the dump reaches sinks but not the console. A YLOG/INFO rule the log
  // already had is replaced here and gone after removeTopic.
  log.addTopic("YLOG", YLogConfig::INFO, YLogConfig::SIMPLE, {}, {});
  log.addSink(&sink);
  log.dumpConfigInfo();
  log.removeSink(&sink);
  log.removeTopic("YLOG", YLogConfig::INFO);
  std::vector<std::string> keys;
  // Matches the TOPIC lines; separator rows and FILE lines fall through. A line with topic A and
  // level DEBUG gives "A/DEBUG".
  const std::regex topicLine(R"(.* -> TOPIC: (.*) \t\t LEVEL: (.*)\r\n)");
  for (const std::string& line : sink.lines()) {
    std::smatch m;
    if (std::regex_match(line, m, topicLine) && m[1] != "YLOG")
      keys.push_back(m[1].str() + "/" + m[2].str());
  }
  return keys;
}

// Topics ascend, with "*" before the letters, while levels do not follow their names: INFO comes
// before DEBUG. Tests compare the whole list, so order counts as well as content.
std::vector<std::string> defaultRuleKeys() {
  return {"*/INFO",
          "*/DEBUG",
          "*/WARN",
          "*/NOTICE",
          "*/CRITICAL",
          "HARDWARE/INFO",
          "HARDWARE/CRITICAL",
          "LOGGER/INFO",
          "LOGGER/CRITICAL",
          "MSGSERVER/INFO",
          "MSGSERVER/DEBUG",
          "MSGSERVER/WARN",
          "MSGSERVER/NOTICE",
          "MSGSERVER/CRITICAL",
          "STDERR/CRITICAL",
          "VLOOP/INFO",
          "YLIB/INFO",
          "YLIB/CRITICAL"};
}

class YLogTest : public testing::Test {
 protected:
  // The sink is registered by address. A test that assigns a new log has to add the sink again, or
  // it receives nothing.
  YLogTest() : log(std::make_unique<YLog>(kShortPeriodMs)) { log->addSink(&sink); }

  testutil::TempDir dir;
  testutil::CaptureSink sink;
  std::unique_ptr<YLog> log;  // destroyed before the sink
};

struct SimpleCase {
  const char* topic;
  uint16_t id;
  uint32_t level;
  const char* line;
};

TEST_F(YLogTest, SimplePrefixIsExact) {
  // The topic is padded to eight characters but a longer one is not cut to eight, and the id takes
  // four uppercase hex digits. Level 3 has no name and prints UNKNOWN, yet passes because a rule
  // for exactly 3 is added.
  const SimpleCase cases[] = {
      {"LOGGER", 1, YLogConfig::INFO, "[LOGGER   : 0x0001 : INFO] -> text 7\r\n"},
      {"DORVANESRV", 0xABCD, YLogConfig::CRITICAL,
       "[DORVANESRV : 0xABCD : CRITICAL] -> text 7\r\n"},
      {"T", 0x12, YLogConfig::DEBUG, "[T        : 0x0012 : DEBUG] -> text 7\r\n"},
      {"EIGHTCHR", 0, YLogConfig::WARN, "[EIGHTCHR : 0x0000 : WARN] -> text 7\r\n"},
      {"T", 0, YLogConfig::NOTICE, "[T        : 0x0000 : NOTICE] -> text 7\r\n"},
      {"T", 0, YLogConfig::TRACE, "[T        : 0x0000 : TRACE] -> text 7\r\n"},
      {"T", 0, YLogConfig::NONE, "[T        : 0x0000 : NONE] -> text 7\r\n"},
      {"T", 0, 3, "[T        : 0x0000 : UNKNOWN] -> text 7\r\n"},
  };
  for (const SimpleCase& c : cases) {
    SCOPED_TRACE(c.line);
    sink.clear();
    log->addTopic(c.topic, c.level, YLogConfig::SIMPLE, kConsoleOnly, {0});
    const std::string out =
        captureStdout([&] { log->write(c.topic, c.id, c.level, "f.cpp", 1, "text %d", 7); });
    EXPECT_EQ(out, c.line);
    EXPECT_EQ(sink.lines(), std::vector<std::string>{c.line});
  }
}

// The prefix prints the topic as printf's "%-8s" would: up to a NUL byte.
TEST_F(YLogTest, TopicWithNulPrintsUpToIt) {
  // The explicit length keeps the bytes after the NUL; built from the literal alone, the string
  // would end at "AB".
  const std::string topic("AB\0CD", 5);
  log->addTopic(topic, YLogConfig::INFO, YLogConfig::SIMPLE, kConsoleOnly, {0});
  const std::string out =
      captureStdout([&] { log->write(topic, 0, YLogConfig::INFO, "f.cpp", 1, "x"); });
  EXPECT_EQ(out, "[AB       : 0x0000 : INFO] -> x\r\n");
}

TEST_F(YLogTest, SimpleTsPrefixForItsOwnAndUnknownTagValues) {
  // Values 0 and 7 print the same form as 2. Adding the same topic and level again replaces the
  // rule, so each round runs with its own tag.
  for (uint32_t tag : {2u, 0u, 7u}) {
    SCOPED_TRACE(tag);
    sink.clear();
    log->addTopic("DORVANESRV", YLogConfig::CRITICAL, tag, kConsoleOnly, {0});
    const std::string out = captureStdout(
        [&] { log->write("DORVANESRV", 0, YLogConfig::CRITICAL, "f.cpp", 1, "up %s", "now"); });
    EXPECT_TRUE(fullMatch(out, std::string(R"(\[)") + kTimestamp +
                                   R"( : DORVANESRV : 0x0000 : CRITICAL\] -> up now\r\n)"))
        << out;
    ASSERT_EQ(sink.count(), 1u);
    const YLog::LogEntry entry = sink.entries()[0];
    // Position 0 is the bracket. The console and the entry must carry the same timestamp text,
    // down to the microsecond.
    EXPECT_EQ(out.substr(1, entry.timestamp.size()), entry.timestamp);
  }
}

TEST_F(YLogTest, FullPrefixCarriesThreadFileAndLine) {
  log->addTopic("NET", YLogConfig::INFO, YLogConfig::FULL, kConsoleOnly, {0});
  const std::string out =
      captureStdout([&] { log->write("NET", 0x2A, YLogConfig::INFO, "/src/net.cpp", 42, "ok"); });
  const std::string tid = yutils::uint64ToString(YThread::self(), false, 8);
  EXPECT_TRUE(fullMatch(out, std::string(R"(\[)") + kTimestamp + " : " + tid +
                                 R"( : NET      : 0x002A : INFO : /src/net\.cpp : 42\] -> ok\r\n)"))
      << out;
  ASSERT_EQ(sink.count(), 1u);
  const YLog::LogEntry entry = sink.entries()[0];
  EXPECT_EQ(entry.tid, YThread::self());
  EXPECT_EQ(entry.id, 0x2Au);
  EXPECT_EQ(entry.file, "/src/net.cpp");
  EXPECT_EQ(entry.line, 42u);
  EXPECT_EQ(entry.rules.topic, "NET");
  EXPECT_EQ(entry.rules.tagfmt, static_cast<uint32_t>(YLogConfig::FULL));
  EXPECT_EQ(entry.buffer, out);
  EXPECT_EQ(sink.logs(), std::vector<YLog*>{log.get()});
}

struct CutCase {
  const char* name;
  size_t topicLength;
  size_t messageLength;
  size_t lineLength;  // before "\r\n"
};

// The prefix is cut to 511 characters first, then prefix and message together to 1023; the line
// end comes on top. A topic of 600 gives a prefix of 622, cut to 511, and ten characters of
// message make 521.
TEST_F(YLogTest, LineKeepsAtMost511PrefixAnd1023Characters) {
  // SIMPLE prefix of a topic of n >= 8 characters: n + 22 characters.
  const CutCase cases[] = {
      {"LongMessageCut", 1, 2000, 1023},   {"ExactFit", 1, 1023 - 30, 1023},
      {"OneOver", 1, 1023 - 30 + 1, 1023}, {"ShortLine", 1, 5, 35},
      {"LongPrefixCut", 600, 10, 521},     {"LongPrefixAndMessage", 600, 2000, 1023},
      {"PrefixOf511", 489, 0, 511},
  };
  for (const CutCase& c : cases) {
    SCOPED_TRACE(c.name);
    sink.clear();
    const std::string topic(c.topicLength, 'T');
    const std::string message(c.messageLength, 'm');
    // A rule without files still accepts the message and serves the sinks.
    log->addTopic(topic, YLogConfig::INFO, YLogConfig::SIMPLE, {}, {});
    log->write(topic, 0, YLogConfig::INFO, "f.cpp", 1, "%s", message.c_str());
    ASSERT_EQ(sink.count(), 1u);
    const std::string line = sink.lines()[0];
    std::string padded = topic;
    if (padded.size() < 8) padded.resize(8, ' ');
    const std::string prefix = "[" + padded + " : 0x0000 : INFO] -> ";
    const std::string expected = (prefix.substr(0, 511) + message).substr(0, 1023) + "\r\n";
    EXPECT_EQ(line.size(), c.lineLength + 2);
    EXPECT_EQ(line, expected);
  }
}

TEST_F(YLogTest, MessageWithoutExactRuleIsDroppedEntirely) {
  log = testutil::makeQuietLog();
  log->addSink(&sink);
  const std::string file = dir.file("t.log");
  log->addTopic("T", YLogConfig::INFO, YLogConfig::SIMPLE, {"[STDOUT]", file}, {0, 0});
  log->addTopic("*", YLogConfig::INFO, YLogConfig::SIMPLE, {"[STDOUT]", file}, {0, 0});
  log->addTopic("L3", 3, YLogConfig::SIMPLE, {"[STDOUT]", file}, {0, 0});
  // Near misses: another level, another case, a longer topic, a topic that only a wildcard could
  // serve, and two levels that differ from the rule's 3.
  const struct {
    const char* topic;
    uint32_t level;
  } filtered[] = {{"T", YLogConfig::DEBUG}, {"t", YLogConfig::INFO},  {"TT", YLogConfig::INFO},
                  {"X", YLogConfig::INFO},  {"L3", YLogConfig::INFO}, {"L3", YLogConfig::DEBUG}};
  const std::string out = captureStdout([&] {
    // 50 rounds of 6 messages make 300, more than the 200 entries the queue holds, so "kept" would
    // find no room if dropped messages were queued.
    for (int round = 0; round < 50; ++round) {
      for (const auto& f : filtered) log->write(f.topic, 0, f.level, "f.cpp", 1, "dropped");
    }
  });
  EXPECT_EQ(out, "");
  EXPECT_EQ(sink.count(), 0u);
  // 300 dropped messages took no queue slot: an accepted one is still queued.
  log->write("T", 0, YLogConfig::INFO, "f.cpp", 1, "kept");
  log->dumpToFile();
  EXPECT_EQ(testutil::readFile(file), "[T        : 0x0000 : INFO] -> kept\r\n");
}

TEST_F(YLogTest, BuiltInRulesServeOnlyTheirOwnTopics) {
  EXPECT_EQ(log->configFromDefault(), YLogConfig::OK);
  EXPECT_EQ(ruleKeys(*log), defaultRuleKeys());
  // No built-in rule names DORVANESRV, and "*" is not a wildcard: its rule serves messages written
  // to the topic "*" itself.
  const std::string out = captureStdout([&] {
    log->write("DORVANESRV", 0, YLogConfig::INFO, "f.cpp", 1, "dropped");
    log->write("*", 0, YLogConfig::INFO, "f.cpp", 1, "star");
  });
  EXPECT_TRUE(fullMatch(
      out, std::string(R"(\[)") + kTimestamp + R"( : \*        : 0x0000 : INFO\] -> star\r\n)"))
      << out;
}

TEST_F(YLogTest, QueueHoldsTwoHundredEntriesButConsoleAndSinksGetAll) {
  log = testutil::makeQuietLog();
  log->addSink(&sink);
  const std::string file = dir.file("q.log");
  log->addTopic("Q", YLogConfig::INFO, YLogConfig::SIMPLE, {"[STDOUT]", file}, {0, 0});
  const std::string out = captureStdout([&] {
    // Entry 201 finds the queue full. It is still printed and sent to the sink but not queued, so
    // the file ends at n200: the newest entry is lost, not the oldest.
    for (int i = 1; i <= 201; ++i) log->write("Q", 0, YLogConfig::INFO, "f.cpp", 1, "n%03d", i);
  });
  const std::vector<std::string> printed = splitLines(out);
  ASSERT_EQ(printed.size(), 201u);
  EXPECT_EQ(printed.back(), "[Q        : 0x0000 : INFO] -> n201");
  EXPECT_EQ(sink.count(), 201u);

  log->dumpToFile();
  std::vector<std::string> stored = splitLines(testutil::readFile(file));
  ASSERT_EQ(stored.size(), 200u);
  EXPECT_EQ(stored.front(), "[Q        : 0x0000 : INFO] -> n001");
  EXPECT_EQ(stored.back(), "[Q        : 0x0000 : INFO] -> n200");

  // The flush emptied the queue, so this entry is accepted again and appended: 200 + 1 lines.
  captureStdout([&] { log->write("Q", 0, YLogConfig::INFO, "f.cpp", 1, "after"); });
  log->dumpToFile();
  stored = splitLines(testutil::readFile(file));
  ASSERT_EQ(stored.size(), 201u);
  EXPECT_EQ(stored.back(), "[Q        : 0x0000 : INFO] -> after");
}

// Records its name into a shared list on every call.
class OrderSink : public YLog::ILogSink {
 public:
  OrderSink(std::string name, std::vector<std::string>* calls)
      : name_(std::move(name)), calls_(calls) {}
  void onLogEntry(YLog*, YLog::LogEntry&) override { calls_->push_back(name_); }

 private:
  std::string name_;
  std::vector<std::string>* calls_;
};

TEST_F(YLogTest, SinksRunOnceEachInRegistrationOrder) {
  log->removeSink(&sink);
  std::vector<std::string> calls;
  OrderSink a("a", &calls), b("b", &calls), c("c", &calls);
  log->addTopic("S", YLogConfig::INFO, YLogConfig::SIMPLE, {}, {});
  // The second addSink(&b) neither doubles the calls nor moves b behind a; removing c, which is
  // not registered, does nothing.
  log->addSink(&b);
  log->addSink(&a);
  log->addSink(&b);
  log->removeSink(&c);
  log->write("S", 0, YLogConfig::INFO, "f.cpp", 1, "one");
  EXPECT_EQ(calls, (std::vector<std::string>{"b", "a"}));

  calls.clear();
  log->addSink(&c);
  log->removeSink(&b);
  log->write("S", 0, YLogConfig::INFO, "f.cpp", 1, "two");
  EXPECT_EQ(calls, (std::vector<std::string>{"a", "c"}));
}

TEST_F(YLogTest, QueuedEntryKeepsRuleItWasWrittenWith) {
  log = testutil::makeQuietLog();
  const std::string before = dir.file("before.log"), after = dir.file("after.log");
  log->addTopic("R", YLogConfig::INFO, YLogConfig::SIMPLE, {before}, {0});
  log->write("R", 0, YLogConfig::INFO, "f.cpp", 1, "first");
  // Replaces the rule while "first" is still queued. A flush before this point would write "first"
  // under its old rule anyway and prove nothing, so the only dumpToFile comes after the last
  // write.
  log->addTopic("R", YLogConfig::INFO, YLogConfig::SIMPLE, {after}, {0});
  log->write("R", 0, YLogConfig::INFO, "f.cpp", 1, "second");
  log->removeTopic("R", YLogConfig::INFO);
  log->write("R", 0, YLogConfig::INFO, "f.cpp", 1, "third");
  log->dumpToFile();
  EXPECT_EQ(testutil::readFile(before), "[R        : 0x0000 : INFO] -> first\r\n");
  EXPECT_EQ(testutil::readFile(after), "[R        : 0x0000 : INFO] -> second\r\n");
}

TEST_F(YLogTest, DumpConfigInfoListsRulesInKeyOrder) {
  // dumpConfigInfo writes through this rule, which is therefore listed too, after A although it
  // was added first.
  log->addTopic("YLOG", YLogConfig::INFO, YLogConfig::SIMPLE, kConsoleOnly, {0});
  // 5000000000 does not fit in 32 bits and would print as 705032704 if cut. No message goes to
  // topic A, so neither file is written.
  log->addTopic("A", YLogConfig::DEBUG, YLogConfig::FULL, {"a.log", "b.log"}, {5000000000ull, 7});
  const std::string out = captureStdout([&] { log->dumpConfigInfo(); });
  const std::string p = "[YLOG     : 0x0000 : INFO] -> ";
  const std::string row(60, '=');
  EXPECT_EQ(out, p + row + "\r\n" + p + "TOPIC: A \t\t LEVEL: DEBUG\r\n" + p +
                     "FILE: a.log \t SIZE: 5000000000 B\r\n" + p + "FILE: b.log \t SIZE: 7 B\r\n" +
                     p + row + "\r\n" + p + "TOPIC: YLOG \t\t LEVEL: INFO\r\n" + p +
                     "FILE: [STDOUT] \t SIZE: 0 B\r\n");
}

struct ConfigFileCase {
  const char* name;
  const char* content;  // nullptr: no file; "/": a directory; "|": a FIFO
  const char* report;   // regex of the console output, <path> replaced
  // Empty: the built-in rules are expected.
  std::vector<std::string> rules;
};

void PrintTo(const ConfigFileCase& c, std::ostream* os) { *os << c.name; }

class YLogConfigFromFileTest : public testing::TestWithParam<ConfigFileCase> {};

TEST_P(YLogConfigFromFileTest, LoadsOrFallsBackAndReports) {
  const ConfigFileCase& c = GetParam();
  testutil::TempDir dir;
  const std::string path = dir.file("log.cfg");
  // Null has to be tested first, since a std::string cannot be built from it. Nothing is created
  // in this case, so the path names no file.
  if (c.content == nullptr) {
  } else if (std::string(c.content) == "/") {
    std::filesystem::create_directory(path);
  } else if (std::string(c.content) == "|") {
    // A plain open of a FIFO for reading blocks until a writer comes, so the test would hang if
    // the log did that instead of reporting the path as not found.
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  } else {
    testutil::writeFile(path, c.content);
  }
  YLog log(kShortPeriodMs);
  // This rule must be gone afterwards: the comparison at the end leaves no room for old rules,
  // whether the file was loaded or the defaults were used.
  log.addTopic("OLD", YLogConfig::INFO, YLogConfig::SIMPLE, {}, {});
  int result = 0;
  const std::string out = captureStdout([&] { result = log.configFromFile(path); });
  // OK even when the file is missing or rejected, because the built-in rules then take over; the
  // report tells what happened.
  EXPECT_EQ(result, YLogConfig::OK);
  // Path and timestamp are filled in before matching. The path becomes part of the pattern, where
  // its '.' matches any character. In replacement text only $ is special, so the backslashes of
  // kTimestamp survive.
  const std::string report = std::regex_replace(std::string(c.report), std::regex("<path>"), path);
  const std::string pattern = std::regex_replace(report, std::regex("<ts>"), kTimestamp);
  EXPECT_TRUE(fullMatch(out, pattern)) << out;
  EXPECT_EQ(ruleKeys(log), c.rules.empty() ? defaultRuleKeys() : c.rules);
}

const char kNotFound[] =
    R"(\[<ts> : LOGGER   : 0x0001 : CRITICAL\] -> Log configuration file \[<path>\] not found - using default\r\n)";
const char kSyntaxError[] =
    R"(\[<ts> : LOGGER   : 0x0003 : INFO\] -> Loaded config file: <path> - status: SYNTAX_ERROR - using default\r\n)";

// Reports pass through the table just loaded: "Loaded" prints in its own SIMPLE format, and a file
// without a LOGGER/INFO rule prints nothing. One malformed line rejects the whole file, and a file
// that yields no rule counts as a syntax error too.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, YLogConfigFromFileTest,
    testing::Values(
        ConfigFileCase{"Missing", nullptr, kNotFound, {}},
        ConfigFileCase{"Directory", "/", kNotFound, {}}, ConfigFileCase{"Fifo", "|", kNotFound, {}},
        ConfigFileCase{
            "Loaded",
            "LOGGER;INFO;SIMPLE;[STDOUT];0\nA;DEBUG;FULL;a.log;1K\n",
            R"(\[LOGGER   : 0x0002 : INFO\] -> Loaded config file: <path> - status: OK\r\n)",
            {"A/DEBUG", "LOGGER/INFO"}},
        ConfigFileCase{"LoadedWithoutReportRule", "A;DEBUG;FULL;a.log;1K\n", "", {"A/DEBUG"}},
        ConfigFileCase{
            "GoodAndMalformedLine", "A;DEBUG;FULL;a.log;1K\nA;INFO;FULL\n", kSyntaxError, {}},
        ConfigFileCase{"OnlyComments", "# nothing\n", kSyntaxError, {}},
        ConfigFileCase{"Empty", "", kSyntaxError, {}}),
    [](const testing::TestParamInfo<ConfigFileCase>& info) {
      return std::string(info.param.name);
    });

// The global log is process-wide: every test starts and ends without one.
class YLogGlobalTest : public testing::Test {
 protected:
  void SetUp() override {
    captureStdout([] { YLog::destroy(); });
  }
  void TearDown() override {
    // Runs before dir is destroyed, so a last flush still finds its directory.
    captureStdout([] { YLog::destroy(); });
  }
  testutil::TempDir dir;
};

// The source line is matched as \d+, so edits that move the call within ylog.cpp do not break the
// tests.
const char kDisabledWarning[] = R"(\[WARN\]\tylog\.cpp:init\(\):\d+ - YLog disabled\r\n)";

TEST_F(YLogGlobalTest, EmptyPathWarnsAndLeavesLogDisabled) {
  const std::string out = captureStdout([] { YLog::init(""); });
  EXPECT_TRUE(fullMatch(out, kDisabledWarning)) << out;
  testutil::CaptureSink sink;
  YLog::getGlobalLog()->addSink(&sink);
  const std::string later = captureStdout([] {
    YLog::getGlobalLog()->write("LOGGER", 1, YLogConfig::INFO, "f.cpp", 1, "x");
    YLog::getGlobalLog()->write("*", 0, YLogConfig::INFO, "f.cpp", 1, "x");
  });
  EXPECT_EQ(later, "");
  EXPECT_EQ(sink.count(), 0u);
  // The global log outlives this local sink, so the pointer has to be removed first.
  YLog::getGlobalLog()->removeSink(&sink);
}

TEST_F(YLogGlobalTest, DefaultInAnyCaseLoadsBuiltInRulesAndAnnounces) {
  for (const char* path : {"default", "Default", "DEFAULT"}) {
    SCOPED_TRACE(path);
    const std::string out = captureStdout([&] { YLog::init(path); });
    EXPECT_TRUE(
        fullMatch(out, std::string(R"(\[)") + kTimestamp +
                           R"( : LOGGER   : 0x0001 : INFO\] -> YLib log session started\r\n)"))
        << out;
    EXPECT_EQ(ruleKeys(*YLog::getGlobalLog()), defaultRuleKeys());
    // init changes nothing while a log exists, so each spelling needs a fresh start.
    captureStdout([] { YLog::destroy(); });
  }
}

TEST_F(YLogGlobalTest, SecondInitChangesNothing) {
  captureStdout([] { YLog::init("default"); });
  YLog* first = YLog::getGlobalLog();
  // The path names no file: had init read it, a "not found" report would show up in the output.
  const std::string out = captureStdout([&] { YLog::init(dir.file("other.cfg")); });
  EXPECT_EQ(out, "");
  EXPECT_EQ(YLog::getGlobalLog(), first);
  EXPECT_EQ(ruleKeys(*first), defaultRuleKeys());
}

TEST_F(YLogGlobalTest, FirstGetGlobalLogCreatesDisabledLogOnce) {
  YLog* first = nullptr;
  const std::string out = captureStdout([&] { first = YLog::getGlobalLog(); });
  EXPECT_TRUE(fullMatch(out, kDisabledWarning)) << out;
  ASSERT_NE(first, nullptr);
  const std::string again = captureStdout([&] { EXPECT_EQ(YLog::getGlobalLog(), first); });
  EXPECT_EQ(again, "");
  EXPECT_TRUE(ruleKeys(*first).empty());
}

TEST_F(YLogGlobalTest, DestroyThenGetGlobalLogGivesNewDisabledLog) {
  captureStdout([] { YLog::init("default"); });
  const std::string out = captureStdout([] { YLog::destroy(); });
  EXPECT_TRUE(
      fullMatch(out, std::string(R"(\[)") + kTimestamp +
                         R"( : LOGGER   : 0x0002 : INFO\] -> YLib log session stopped\r\n)"))
      << out;
  // destroy leaves no global log behind, so this call creates one, with the warning and without
  // the built-in rules loaded before.
  const std::string created = captureStdout([] { YLog::getGlobalLog(); });
  EXPECT_TRUE(fullMatch(created, kDisabledWarning)) << created;
  EXPECT_TRUE(ruleKeys(*YLog::getGlobalLog()).empty());
  YLog::destroy();
  YLog::destroy();  // no log any more: nothing happens
}

TEST_F(YLogGlobalTest, SessionLinesReachLogFileByDestroy) {
  const std::string cfg = dir.file("log.cfg"), file = dir.file("session.log");
  // Blanks around the semicolons are dropped. SIMPLE has no timestamp, so the file can be compared
  // exactly, and without [STDOUT] nothing appears on the console.
  testutil::writeFile(cfg, "LOGGER ; INFO ; SIMPLE ; " + file + " ; 1M\n");
  EXPECT_EQ(captureStdout([&] { YLog::init(cfg); }), "");
  // No dumpToFile is needed: destroy writes the stop line and flushes what is queued.
  YLog::destroy();
  EXPECT_EQ(testutil::readFile(file),
            "[LOGGER   : 0x0002 : INFO] -> Loaded config file: " + cfg + " - status: OK\r\n" +
                "[LOGGER   : 0x0001 : INFO] -> YLib log session started\r\n" +
                "[LOGGER   : 0x0002 : INFO] -> YLib log session stopped\r\n");
}

TEST_F(YLogGlobalTest, WriteMacroPassesCallerFileAndLine) {
  captureStdout([] { YLog::init(""); });
  testutil::CaptureSink sink;
  YLog::getGlobalLog()->addTopic("M", YLogConfig::INFO, YLogConfig::SIMPLE, {}, {});
  YLog::getGlobalLog()->addSink(&sink);
  // Keep this call directly above the next line, which derives the call's line number as __LINE__
  // - 1.
  YLOG_WRITE("M", 5, YLogConfig::INFO, "v=%d", 3);
  const int line = __LINE__ - 1;
  // The macro also has to compile with no arguments after the format.
  YLOG_WRITE("M", 6, YLogConfig::INFO, "plain");
  YLog::getGlobalLog()->removeSink(&sink);
  const std::vector<YLog::LogEntry> entries = sink.entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].file, __FILE__);
  EXPECT_EQ(entries[0].line, static_cast<uint32_t>(line));
  EXPECT_EQ(entries[0].buffer, "[M        : 0x0005 : INFO] -> v=3\r\n");
  EXPECT_EQ(entries[1].buffer, "[M        : 0x0006 : INFO] -> plain\r\n");
}

}  // namespace
