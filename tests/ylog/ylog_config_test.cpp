/*
 * Tests how a log rule table is filled from text, from a file or rule by rule, and how a lookup
 * built from such a table finds a rule by topic and level. Most tests load or add rules into a
 * fresh YLogConfig, compare the result bits, and then compare the stored table with a list of
 * expected rows. The table is keyed and ordered by topic, then level, so the expected rows must be
 * written in that order. Loading text edits the caller's string, which is why the tests pass
 * named, modifiable copies. The last test fills a key tree directly and asks YLogRules for stored
 * keys and for near misses.
 */
#include "ylog/ylog_config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testutil/temp_dir.h"
#include "yutils/yutils_strings.h"

namespace {

using Entry = YLogConfig::Entry;

// One expected row of the table. The topic and level are checked twice, as the key and as fields
// of the stored rule; files and sizes run in parallel, one size for each file.
struct ExpectedRule {
  std::string topic;
  uint32_t level;
  uint32_t tagfmt;
  std::vector<std::string> files;
  std::vector<size_t> sizes;
};

// Compares the whole table with the expected rows by position, so the rows must stand in key order
// and a surplus rule fails as well as a missing one. A failed ASSERT returns from this helper, not
// from the test that called it.
void expectTable(const YLogConfig& config, const std::vector<ExpectedRule>& rules) {
  // Must come before the walk: with equal counts the iterator cannot run past the end of the
  // table.
  ASSERT_EQ(config.entries().size(), rules.size());
  auto it = config.entries().begin();
  for (const ExpectedRule& want : rules) {
    SCOPED_TRACE(want.topic + "/" + std::to_string(want.level));
    const Entry& got = it->second;
    EXPECT_EQ(it->first, YLogConfig::Key(want.topic, want.level));
    EXPECT_EQ(got.topic, want.topic);
    EXPECT_EQ(got.level, want.level);
    EXPECT_EQ(got.tagfmt, want.tagfmt);
    EXPECT_EQ(got.files, want.files);
    EXPECT_EQ(got.sizes, want.sizes);
    ++it;
  }
}

// Builds a SIMPLE rule with one zero size for each file, so that both lists have the same length.
// A caller that changes the files or sizes afterwards has to keep them matched.
Entry makeEntry(const std::string& topic, uint32_t level, const std::vector<std::string>& files) {
  Entry e;
  e.topic = topic;
  e.level = level;
  e.tagfmt = YLogConfig::SIMPLE;
  e.files = files;
  e.sizes.assign(files.size(), 0);
  return e;
}

// One text to load, with the result bits and the complete table it must give. The name becomes
// part of the test's name, so it may hold only letters, digits and underscores, and must be unique
// in the list.
struct TextCase {
  const char* name;
  std::string text;
  int result;
  std::vector<ExpectedRule> rules;
};

// GoogleTest finds this function through the argument's type and uses it to show a failing case by
// its name; without it the parameter would be printed as raw bytes.
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class YLogConfigTextTest : public testing::TestWithParam<TextCase> {};

TEST_P(YLogConfigTextTest, LoadsRulesAndResultBits) {
  YLogConfig config;
  // A copy, because loadFromString changes the string it is given and GetParam() returns a const
  // reference.
  std::string text = GetParam().text;
  EXPECT_EQ(config.loadFromString(text), GetParam().result);
  expectTable(config, GetParam().rules);
}

const uint32_t INFO = YLogConfig::INFO;
const uint32_t DEBUG = YLogConfig::DEBUG;
const uint32_t SIMPLE = YLogConfig::SIMPLE;
const uint32_t SIMPLE_TS = YLogConfig::SIMPLE_TS;
const uint32_t FULL = YLogConfig::FULL;
const int OK = YLogConfig::OK;
const int MALFORMED = YLogConfig::MALFORMED;

// Blanks go first, then empty fields, and exactly five fields must remain:
// "A;;INFO;;FULL;f.log;5K" passes, four or six fields do not. Without blanks, a line of up to six
// characters is skipped, while seven characters that form no rule are malformed. An unknown level
// name is stored under NONE and an unknown tag name as SIMPLE_TS. Sizes are fitted to the files:
// 1K,2K for three files gives 1000, 2000, 2000, and surplus sizes are cut. The text with a leading
// NUL needs its explicit length of 17, since a plain C string would end at once.
INSTANTIATE_TEST_SUITE_P(
    Lines, YLogConfigTextTest,
    testing::Values(
        TextCase{"BlanksRemovedEverywhere",
                 "MSG SERVER ; INFO ; FULL ; app.log ; 10 M\n",
                 OK,
                 {{"MSGSERVER", INFO, FULL, {"app.log"}, {10000000}}}},
        TextCase{"TabsRemoved",
                 "\tT\t;INFO;\tSIMPLE ;a.log\t;7\n",
                 OK,
                 {{"T", INFO, SIMPLE, {"a.log"}, {7}}}},
        TextCase{"EmptyFieldsDropped",
                 "A;;INFO;;FULL;f.log;5K\n",
                 OK,
                 {{"A", INFO, FULL, {"f.log"}, {5000}}}},
        TextCase{"FourFieldsMalformed", "A;INFO;FULL;f.log\n", MALFORMED, {}},
        TextCase{"SixFieldsMalformed", "A;INFO;FULL;f.log;1;x\n", MALFORMED, {}},
        TextCase{"SixCharactersIgnored", "abcdef\n", YLogConfig::EMPTY, {}},
        TextCase{"SevenCharactersMalformed", "abcdefg\n", MALFORMED, {}},
        TextCase{"IndentedCommentIgnored", "  # TOPIC;INFO;FULL;x;1\n", YLogConfig::EMPTY, {}},
        TextCase{
            "LeadingNulIgnored", std::string("\0T;INFO;FULL;x;1\n", 17), YLogConfig::EMPTY, {}},
        TextCase{
            "HashInsideLineIsData", "T;INFO;FULL;a#b;1\n", OK, {{"T", INFO, FULL, {"a#b"}, {1}}}},
        TextCase{"CarriageReturnLineEnd",
                 "T;INFO;FULL;a.log;10\r\n",
                 OK,
                 {{"T", INFO, FULL, {"a.log"}, {10}}}},
        TextCase{"LastLineWithoutNewline",
                 "T;INFO;FULL;a.log;10",
                 OK,
                 {{"T", INFO, FULL, {"a.log"}, {10}}}},
        TextCase{"GoodAndMalformedLines",
                 "T;INFO;FULL;a.log;1\nbroken-line\n",
                 OK | MALFORMED,
                 {{"T", INFO, FULL, {"a.log"}, {1}}}},
        TextCase{
            "UnknownLevelsStoredUnderNone",
            "T;info;FULL;a;1\nU;NONE;FULL;b;1\n",
            OK,
            {{"T", YLogConfig::NONE, FULL, {"a"}, {1}}, {"U", YLogConfig::NONE, FULL, {"b"}, {1}}}},
        TextCase{"AllLevelNames",
                 "T;INFO;FULL;a;1\nT;DEBUG;FULL;a;1\nT;WARN;FULL;a;1\nT;NOTICE;FULL;a;1\n"
                 "T;CRITICAL;FULL;a;1\nT;TRACE;FULL;a;1\n",
                 OK,
                 {{"T", INFO, FULL, {"a"}, {1}},
                  {"T", DEBUG, FULL, {"a"}, {1}},
                  {"T", YLogConfig::WARN, FULL, {"a"}, {1}},
                  {"T", YLogConfig::NOTICE, FULL, {"a"}, {1}},
                  {"T", YLogConfig::CRITICAL, FULL, {"a"}, {1}},
                  {"T", YLogConfig::TRACE, FULL, {"a"}, {1}}}},
        TextCase{"TagNames",
                 "A;INFO;SIMPLE;a;1\nB;INFO;SIMPLE_TS;a;1\nC;INFO;simple;a;1\n",
                 OK,
                 {{"A", INFO, SIMPLE, {"a"}, {1}},
                  {"B", INFO, SIMPLE_TS, {"a"}, {1}},
                  {"C", INFO, SIMPLE_TS, {"a"}, {1}}}},
        TextCase{"OneSizeRepeatedForEveryFile",
                 "T;INFO;FULL;a.log,b.log,c.log;1M\n",
                 OK,
                 {{"T", INFO, FULL, {"a.log", "b.log", "c.log"}, {1000000, 1000000, 1000000}}}},
        TextCase{"ExtraSizesCut",
                 "T;INFO;FULL;a.log;1M,2M,3M\n",
                 OK,
                 {{"T", INFO, FULL, {"a.log"}, {1000000}}}},
        TextCase{"ShortSizeListRepeatsLast",
                 "T;INFO;FULL;a.log,b.log,c.log;1K,2K\n",
                 OK,
                 {{"T", INFO, FULL, {"a.log", "b.log", "c.log"}, {1000, 2000, 2000}}}},
        TextCase{"NoSizeGivesZeroPerFile",
                 "T;INFO;FULL;a.log,b.log;,\n",
                 OK,
                 {{"T", INFO, FULL, {"a.log", "b.log"}, {0, 0}}}},
        TextCase{"SameKeyReplacedWhole",
                 "T;INFO;SIMPLE;a.log,b.log;1,2\nT;INFO;FULL;c.log;3\n",
                 OK,
                 {{"T", INFO, FULL, {"c.log"}, {3}}}},
        TextCase{"SameTopicOtherLevelKept",
                 "T;INFO;FULL;a.log;1\nT;DEBUG;SIMPLE;b.log;2\n",
                 OK,
                 {{"T", INFO, FULL, {"a.log"}, {1}}, {"T", DEBUG, SIMPLE, {"b.log"}, {2}}}},
        TextCase{"KeysOrderedByTopicThenLevel",
                 "B;INFO;FULL;x;1\nAB;DEBUG;FULL;x;1\nA;DEBUG;FULL;x;1\nA;INFO;FULL;x;1\n"
                 "*;INFO;FULL;x;1\n",
                 OK,
                 {{"*", INFO, FULL, {"x"}, {1}},
                  {"A", INFO, FULL, {"x"}, {1}},
                  {"A", DEBUG, FULL, {"x"}, {1}},
                  {"AB", DEBUG, FULL, {"x"}, {1}},
                  {"B", INFO, FULL, {"x"}, {1}}}},
        TextCase{"OnlyComments", "# one\n#two\n\n   \n", YLogConfig::EMPTY, {}},
        TextCase{"EmptyText", "", YLogConfig::EMPTY, {}}),
    [](const testing::TestParamInfo<TextCase>& info) { return std::string(info.param.name); });

// A size field and the bytes it must give. For a MALFORMED case the byte count is not compared,
// because no rule is stored.
struct SizeCase {
  std::string piece;
  size_t bytes;
  int result = YLogConfig::OK;  // MALFORMED: the line is dropped
};

// Units are powers of 1000, and the number ends at the first character that is not a digit: "1.5M"
// reads 1 and gives 1000000, "M5" reads nothing and gives 0. K wins even over an M written before
// it, so "5MK" gives 5000. Nine digits are still read, ten give 0. The length counts before the
// sign, so "-2147483648" is 0 and OK while "-1" drops the line. "1K,-1" drops it too, although the
// single file would need just the first size. "9999G" needs a size_t wider than 32 bits.
TEST(YLogConfigTest, SizeUnitsAreDecimalAndFirstUnitLetterDecides) {
  const SizeCase cases[] = {
      {"1K", 1000},
      {"1k", 1000},
      {"2KB", 2000},
      {"3M", 3000000},
      {"3mb", 3000000},
      {"1G", 1000000000},
      {"7", 7},
      {"1.5M", 1000000},
      {"5MK", 5000},
      {"M5", 0},
      {"1234567890", 0},
      {"999999999", 999999999},
      {"4G", 4000000000ull},
      {"9999G", 9999000000000ull},
      {"0", 0},
      {"12x", 12},
      {"-5K", 0, YLogConfig::MALFORMED},
      {"-1", 0, YLogConfig::MALFORMED},
      {"-2147483648", 0, YLogConfig::OK},  // ten characters and more: 0, as any long piece
      {"-999999G", 0, YLogConfig::MALFORMED},
      {"1K,-1", 0, YLogConfig::MALFORMED},
  };
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(c.piece);
    // A new table for each case: a rule left by the case before would make hasEntry true and add
    // the OK bit to a malformed line's result.
    YLogConfig config;
    std::string text = "T;INFO;FULL;a.log;" + c.piece + "\n";
    ASSERT_EQ(config.loadFromString(text), c.result);
    if (c.result == YLogConfig::MALFORMED) {
      // Asked through hasEntry, because getEntry would insert the missing rule.
      EXPECT_FALSE(config.hasEntry("T", YLogConfig::INFO));
      continue;
    }
    EXPECT_EQ(config.getEntry("T", YLogConfig::INFO).sizes, std::vector<size_t>{c.bytes});
  }
}

// loadFromString leaves its cleaned text in the caller's string: blanks and tabs are gone from
// comments as well as rules, while the line ends stay. A caller that still needs the original text
// must keep a copy.
TEST(YLogConfigTest, TextComesBackWithoutBlanks) {
  YLogConfig config;
  std::string text = "# a comment\n T ;\tINFO ; FULL ; a.log ; 1 K \n";
  config.loadFromString(text);
  EXPECT_EQ(text, "#acomment\nT;INFO;FULL;a.log;1K\n");
}

// A second load adds to the table instead of clearing it. A stays as it was, and B is replaced as
// a whole: tag format, files and sizes.
TEST(YLogConfigTest, LoadMergesIntoExistingTable) {
  YLogConfig config;
  std::string first = "A;INFO;FULL;a.log;1\nB;INFO;FULL;b.log;1\n";
  ASSERT_EQ(config.loadFromString(first), YLogConfig::OK);
  std::string second = "B;INFO;SIMPLE;c.log;2\n";
  EXPECT_EQ(config.loadFromString(second), YLogConfig::OK);
  expectTable(config, {{"A", INFO, FULL, {"a.log"}, {1}}, {"B", INFO, SIMPLE, {"c.log"}, {2}}});
}

// The OK bit tells that the table holds rules after the load, not that this text supplied one. The
// same comment line therefore gives EMPTY on a new table and OK once a rule is stored.
TEST(YLogConfigTest, NoRuleLinesReportOkOnlyWhenTableAlreadyHoldsRules) {
  YLogConfig config;
  std::string comments = "# nothing here\n";
  EXPECT_EQ(config.loadFromString(comments), YLogConfig::EMPTY);
  std::string empty;
  EXPECT_EQ(config.loadFromString(empty), YLogConfig::EMPTY);

  std::string rule = "T;INFO;FULL;a.log;1\n";
  config.loadFromString(rule);
  // Set again because the first load took the blanks out of this string.
  comments = "# nothing here\n";
  EXPECT_EQ(config.loadFromString(comments), YLogConfig::OK);
  EXPECT_EQ(config.loadFromString(empty), YLogConfig::OK);
  std::string broken = "broken-line\n";
  // The OK bit comes from the rule stored earlier; on an empty table a malformed line gives
  // MALFORMED alone.
  EXPECT_EQ(config.loadFromString(broken), YLogConfig::OK | YLogConfig::MALFORMED);
}

// The rows follow the table's order, not the order of the text: "*" sorts before the capital
// letters, and within a topic the levels run INFO, DEBUG, WARN, NOTICE, CRITICAL. A rule added to
// the default text needs its row here at its sorted place, and the line count in the next test
// changes with it.
TEST(YLogConfigTest, DefaultTextLoadsTheEighteenBuiltInRules) {
  YLogConfig config;
  std::string text = YLOG_DEFAULT_CONFIG;
  ASSERT_EQ(config.loadFromString(text), YLogConfig::OK);
  const std::vector<std::string> console = {"[STDOUT]"};
  const std::vector<size_t> zero = {0};
  const uint32_t WARN = YLogConfig::WARN, NOTICE = YLogConfig::NOTICE,
                 CRITICAL = YLogConfig::CRITICAL;
  expectTable(config, {
                          {"*", INFO, SIMPLE_TS, console, zero},
                          {"*", DEBUG, SIMPLE_TS, console, zero},
                          {"*", WARN, SIMPLE_TS, console, zero},
                          {"*", NOTICE, SIMPLE_TS, console, zero},
                          {"*", CRITICAL, SIMPLE_TS, console, zero},
                          {"HARDWARE", INFO, SIMPLE_TS, console, zero},
                          {"HARDWARE", CRITICAL, SIMPLE_TS, console, zero},
                          {"LOGGER", INFO, SIMPLE_TS, console, zero},
                          {"LOGGER", CRITICAL, SIMPLE_TS, console, zero},
                          {"MSGSERVER", INFO, SIMPLE_TS, console, zero},
                          {"MSGSERVER", DEBUG, SIMPLE_TS, console, zero},
                          {"MSGSERVER", WARN, SIMPLE_TS, console, zero},
                          {"MSGSERVER", NOTICE, SIMPLE_TS, console, zero},
                          {"MSGSERVER", CRITICAL, SIMPLE_TS, console, zero},
                          {"STDERR", CRITICAL, SIMPLE_TS, console, zero},
                          {"VLOOP", INFO, SIMPLE_TS, console, zero},
                          {"YLIB", INFO, SIMPLE_TS, console, zero},
                          {"YLIB", CRITICAL, SIMPLE_TS, console, zero},
                      });
}

TEST(YLogConfigTest, DefaultTextHasCommentsBlankLineAndAlignedRows) {
  const std::string text = YLOG_DEFAULT_CONFIG;
  // Must stop the test here, since back() on an empty string is undefined.
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  std::vector<std::string> lines;
  size_t start = 0;
  // A piece after the last line end would not be collected; the check of the final character above
  // rules that out.
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  ASSERT_EQ(lines.size(), 25u);
  EXPECT_EQ(lines[0], "# This is a comment line in a YLog configuration file");
  EXPECT_EQ(lines[1], "# Entry format:");
  EXPECT_EQ(lines[3], "#");
  EXPECT_EQ(lines[4], "# Especial Files");
  EXPECT_EQ(lines[5], "#   [STDOUT] - prints to the screen");
  EXPECT_FALSE(lines[6].empty());
  EXPECT_EQ(lines[6].find_first_not_of(' '), std::string::npos);
  EXPECT_EQ(lines[8], "MSGSERVER ; INFO          ; SIMPLE_TS    ; [STDOUT]    ; 0");
  for (size_t i = 7; i < lines.size(); ++i) EXPECT_EQ(lines[i].size(), lines[8].size()) << i;
}

TEST(YLogConfigTest, AddEntryStoresCopyAndReplacesWholeRule) {
  YLogConfig config;
  Entry e = makeEntry("T", INFO, {"a.log", "b.log"});
  config.addEntry(e);
  // Changing the caller's rule after addEntry must not reach the table.
  e.files = {"changed"};
  EXPECT_EQ(config.getEntry("T", INFO).files, (std::vector<std::string>{"a.log", "b.log"}));

  Entry replacement = makeEntry("T", INFO, {"c.log"});
  replacement.tagfmt = FULL;
  replacement.sizes = {9};
  config.addEntry(replacement);
  expectTable(config, {{"T", INFO, FULL, {"c.log"}, {9}}});
}

// getEntry works like a map's operator[]: asking for a missing key stores an empty rule under it.
// That rule's own topic and level stay empty and 0, although its key is X and DEBUG. Code that
// just wants to know whether a rule exists should call hasEntry.
TEST(YLogConfigTest, GetEntryOnMissingKeyInsertsEmptyRule) {
  YLogConfig config;
  ASSERT_FALSE(config.hasEntry("X", DEBUG));
  const Entry& e = config.getEntry("X", DEBUG);
  EXPECT_TRUE(e.topic.empty());
  EXPECT_EQ(e.level, 0u);
  EXPECT_EQ(e.tagfmt, 0u);
  EXPECT_TRUE(e.files.empty());
  EXPECT_TRUE(e.sizes.empty());
  EXPECT_TRUE(config.hasEntry("X", DEBUG));
}

TEST(YLogConfigTest, HasFileMatchesWholeNameOfExistingRule) {
  YLogConfig config;
  Entry e = makeEntry("T", INFO, {"a.log", "[STDOUT]"});
  config.addEntry(e);
  EXPECT_TRUE(config.hasFile("T", INFO, "[STDOUT]"));
  EXPECT_TRUE(config.hasFile("T", INFO, "a.log"));
  EXPECT_FALSE(config.hasFile("T", INFO, "[STDOUT"));
  EXPECT_FALSE(config.hasFile("T", INFO, "[STDOUT]x"));
  EXPECT_FALSE(config.hasFile("T", DEBUG, "[STDOUT]"));
  // Unlike getEntry, the hasFile call above must not have inserted the rule it looked for.
  EXPECT_FALSE(config.hasEntry("T", DEBUG));
}

// The decision rests on the exact name, with case: "[stdout]" counts as an ordinary file. No file
// is created here, so a.log need not exist to be writable.
TEST(YLogConfigTest, OnlyTheConsoleIsNotWritable) {
  YLogConfig config;
  std::string console = "[STDOUT]", file = "a.log", near = "[stdout]";
  EXPECT_FALSE(config.isWritableFile(console));
  EXPECT_TRUE(config.isWritableFile(file));
  EXPECT_TRUE(config.isWritableFile(near));
}

// The level is part of the key, so removing A at DEBUG leaves A at INFO. Removing a key that is
// not stored changes nothing.
TEST(YLogConfigTest, RemoveEntryAndRemoveAll) {
  YLogConfig config;
  Entry a = makeEntry("A", INFO, {"a"});
  Entry b = makeEntry("A", DEBUG, {"b"});
  config.addEntry(a);
  config.addEntry(b);
  config.removeEntry("A", DEBUG);
  config.removeEntry("missing", INFO);
  EXPECT_TRUE(config.hasEntry("A", INFO));
  EXPECT_FALSE(config.hasEntry("A", DEBUG));
  config.removeAll();
  EXPECT_TRUE(config.entries().empty());
}

class YLogConfigFileTest : public testing::Test {
 protected:
  // Loads path into a table that already holds one rule.
  int loadOver(std::string path) {
    // Gives each load something to preserve. Calling this again replaces the rule under the same
    // key, so a loop over several paths still sees a single KEPT rule.
    Entry kept = makeEntry("KEPT", INFO, {"k.log"});
    config.addEntry(kept);
    return config.loadFromFile(path);
  }
  testutil::TempDir dir;
  YLogConfig config;
};

TEST_F(YLogConfigFileTest, ReadsRulesFromFile) {
  const std::string path = dir.file("log.cfg");
  // Written in binary mode, so the "\r\n" line ends reach the loader unchanged and the size must
  // still come out as 2000.
  testutil::writeFile(path, "# rules\r\nT ; INFO ; FULL ; a.log ; 2K\r\n");
  EXPECT_EQ(loadOver(path), YLogConfig::OK);
  expectTable(config,
              {{"KEPT", INFO, SIMPLE, {"k.log"}, {0}}, {"T", INFO, FULL, {"a.log"}, {2000}}});
}

// A path that exists can still count as not found: a directory, a FIFO and /dev/null are refused
// along with a missing file and a path below a plain file. The load must return without blocking
// and leave the earlier rule in place.
TEST_F(YLogConfigFileTest, UnreadablePathsAreNotFoundAndLeaveTableAlone) {
  const std::string plain = dir.file("plain");
  testutil::writeFile(plain, "x");
  std::filesystem::create_directory(dir.file("subdir"));
  const std::string fifo = dir.file("fifo.cfg");  // opening it to read would wait for a writer
  // Without a real FIFO this path would merely repeat the missing file case.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string paths[] = {dir.file("missing.cfg"), dir.file("subdir"), plain + "/under", fifo,
                               "/dev/null"};
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    EXPECT_EQ(loadOver(path), YLogConfig::FILE_NOT_FOUND);
    expectTable(config, {{"KEPT", INFO, SIMPLE, {"k.log"}, {0}}});
  }
}

TEST_F(YLogConfigFileTest, EmptyFileIsEmptyNotMissing) {
  const std::string path = dir.file("empty.cfg");
  testutil::writeFile(path, "");
  // A table of its own instead of loadOver: with a rule already stored, a load without rule lines
  // reports OK, as the text tests show, and not EMPTY.
  YLogConfig fresh;
  std::string name = path;
  EXPECT_EQ(fresh.loadFromFile(name), YLogConfig::EMPTY);
}

}  // namespace

// A snapshot with many rules, far more than its summary has bits: every key
// finds its own rule, and keys that share a length, a head, a tail, a
// level or a hash word with one (or differ only by a NUL) find none.
TEST(YLogRulesTest, FindsExactlyTheStoredKeysAmongMany) {
  // The two HEADHEAD topics differ in their middle character alone, with nine equal characters on
  // either side. The topic with a NUL inside is ten characters long, as is DORVANESRV, and needs
  // its explicit length to keep the part after the NUL.
  const std::vector<std::string> topics = {"",
                                           "*",
                                           "AB",
                                           "ABC",
                                           "ABCD",
                                           "LOGGER",
                                           "DORVANESRV",
                                           "HEADHEAD-1-TAILTAIL",
                                           "HEADHEAD-2-TAILTAIL",
                                           std::string("NUL\0INSIDE", 10)};
  const uint32_t levels[] = {YLogConfig::INFO, YLogConfig::CRITICAL, 3};
  YLogConfig::Tree tree;
  for (const std::string& topic : topics) {
    for (uint32_t level : levels) {
      YLogConfig::Entry& rule = tree[YLogConfig::Key(topic, level)];
      rule.tagfmt = level;
      // The file name spells out the key, such as "AB#3" for AB at level 3, so a lookup that lands
      // on another of these rules is seen when the files are compared.
      rule.files = {topic + "#" + std::to_string(level)};
    }
  }
  // Adds T0 to T999 at level 8 with empty rules, for 1030 rules together with the 30 above. T1000
  // at level 8 and T1 at INFO thus stay missing keys.
  for (int i = 0; i < 1000; ++i) tree[YLogConfig::Key("T" + std::to_string(i), 8)];
  const YLogRules rules(tree);

  for (const auto& keyed : tree) {
    const std::string& topic = keyed.first.first;
    SCOPED_TRACE(topic + "/" + std::to_string(keyed.first.second));
    const YLogConfig::Entry* found = rules.find(topic, keyed.first.second);
    // Both forms of find, with and without a hash computed beforehand, must return the same stored
    // rule, hence the comparison of pointers. The hash has to come from the same topic and level
    // that are passed with it.
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found,
              rules.find(YLogRules::keyHash(topic, keyed.first.second), topic, keyed.first.second));
    EXPECT_EQ(found->files, keyed.second.files);
  }
  // Each key is close to a stored one: another level, a changed last or middle character, one
  // character less or more. "NUL" would match the stored topic if the comparison stopped at a NUL.
  // Since "*" is stored at INFO and DORVANESRW at INFO must still find nothing, find does not
  // treat "*" as a wildcard; a caller that wants that rule has to ask for "*" itself.
  const std::vector<std::pair<std::string, uint32_t>> misses = {
      {"DORVANESRV", YLogConfig::DEBUG}, {"DORVANESRW", YLogConfig::INFO},
      {"DORVANESR", YLogConfig::INFO},   {"HEADHEAD-3-TAILTAIL", YLogConfig::INFO},
      {"NUL", YLogConfig::INFO},         {std::string("NUL\0INSIDF", 10), YLogConfig::INFO},
      {"ABCE", YLogConfig::INFO},        {"T1000", 8},
      {"T1", YLogConfig::INFO},          {"**", YLogConfig::INFO}};
  for (const auto& miss : misses) {
    SCOPED_TRACE(miss.first + "/" + std::to_string(miss.second));
    EXPECT_EQ(rules.find(miss.first, miss.second), nullptr);
  }
  // A default-constructed YLogRules can be searched and finds nothing.
  EXPECT_EQ(YLogRules().find("*", YLogConfig::INFO), nullptr);
}
