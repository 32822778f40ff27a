// The free string functions of the command-line parser.
#include <gtest/gtest.h>

#include <list>
#include <string>
#include <vector>

#include "parseargs/argvparser.h"

namespace {

namespace clp = CommandLineProcessing;

// A digit right after a single dash makes a text no option, so that negative numbers can serve as
// values and arguments. A long option needs two characters after its two dashes: "--ab" is one,
// while "--a" is an option but not a long one.
TEST(ArgvParserStringsTest, OptionTextsAreRecognised) {
  struct Case {
    std::string text;
    bool option;
    bool long_option;
  };
  const Case cases[] = {
      {"", false, false},     {"-", false, false},   {"--", false, false},   {"-5", false, false},
      {"-0.5", false, false}, {"a", false, false},   {"-a", true, false},    {"-=", true, false},
      {"--a", true, false},   {"---", true, false},  {"--ab", true, true},   {"----", true, true},
      {"--5a", true, true},   {"-abc", true, false}, {"ab--", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.option, clp::isValidOptionString(c.text));
    EXPECT_EQ(c.long_option, clp::isValidLongOptionString(c.text));
  }
}

TEST(ArgvParserStringsTest, DigitsAreOnlyZeroToNine) {
  // Stays within 1 to 126, so the loop ends and the values are positive whether char is signed or
  // not.
  for (char character = 1; character < 127; ++character) {
    SCOPED_TRACE(static_cast<int>(character));
    EXPECT_EQ(character >= '0' && character <= '9', clp::isDigit(character));
  }
}

TEST(ArgvParserStringsTest, TrimmingRemovesExactlyTheEightWhitespaceCharacters) {
  struct Case {
    std::string in;
    std::string out;
  };
  // Whitespace inside the text stays, as the tab in "ab\tc" shows. The literals with \x01 are
  // written in two parts because the escape would otherwise take the following "a" as a further
  // hexadecimal digit.
  const Case cases[] = {
      {"", ""},
      {" \a\b\f\n\r\t\v", ""},
      {"x", "x"},
      {"  a b  ", "a b"},
      {"\v\aab\tc\b\f", "ab\tc"},
      {"\x01"
       "a\x01",
       "\x01"
       "a\x01"},
      {"\r\nline\r\n", "line"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(c.out, clp::trimmedString(c.in));
  }
}

TEST(ArgvParserStringsTest, SplittingAppendsOnlyNonEmptyRuns) {
  struct Case {
    std::string in;
    const char* delimiters;
    std::vector<std::string> pieces;
  };
  // Each character of delimiters separates on its own, and neighbouring ones leave no empty piece.
  // Without delimiters the whole text is one piece.
  const Case cases[] = {
      {"", ",", {}},
      {",,,", ",", {}},
      {"abc", ",", {"abc"}},
      {",,a,,b,", ",", {"a", "b"}},
      {"a b\t\tc", " \t", {"a", "b", "c"}},
      {"a,b", "", {"a,b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    // The entry already present shows that pieces are appended and the container is not cleared.
    std::vector<std::string> into_vector{"kept"};
    clp::splitString(into_vector, c.in, c.delimiters);
    std::vector<std::string> expected{"kept"};
    expected.insert(expected.end(), c.pieces.begin(), c.pieces.end());
    EXPECT_EQ(expected, into_vector);

    // The function must work for containers other than a vector too.
    std::list<std::string> into_list;
    clp::splitString(into_list, c.in, c.delimiters);
    EXPECT_EQ(std::list<std::string>(c.pieces.begin(), c.pieces.end()), into_list);
  }
}

TEST(ArgvParserStringsTest, OptionAndValueSplitAtEqualsSign) {
  struct Case {
    std::string in;
    bool split;
    std::string option;
    std::string value;  // appended to the prior value "v:"
  };
  // The text is cut into its non-empty pieces: the first is the option, the rest are joined to the
  // value. So "a=b=c" gives "a" and "bc". With fewer than two pieces, as in "port=" or "=x",
  // nothing is split and the option is the whole text, equals sign included.
  const Case cases[] = {
      {"a=b", true, "a", "v:b"},     {"a==b", true, "a", "v:b"},      {"a=b=c", true, "a", "v:bc"},
      {"port", false, "port", "v:"}, {"port=", false, "port=", "v:"}, {"=x", false, "=x", "v:"},
      {"", false, "", "v:"},         {"=a=b", true, "a", "v:b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    // The option is overwritten even when nothing is split, whereas the value is only ever added
    // to.
    std::string option = "old";
    std::string value = "v:";
    EXPECT_EQ(c.split, clp::splitOptionAndValue(c.in, option, value));
    EXPECT_EQ(c.option, option);
    EXPECT_EQ(c.value, value);
  }
}

TEST(ArgvParserStringsTest, RangesExpandInOrderAndStopAtTheFirstBadPiece) {
  struct Case {
    std::string in;
    bool result;
    std::vector<unsigned int> appended;
  };
  // Pieces are handled from left to right and what was appended before a bad one stays:
  // "2,1-2-3,4" yields 2, fails at the piece with three numbers and never reaches 4. A range may
  // run downwards. "0-4294967295" spans 2^32 numbers, a count that 32 bits cannot hold, and must
  // be refused before anything is appended; "1-1048577" is one number over the limit.
  const Case cases[] = {
      {"1-3,7,5-4", true, {1, 2, 3, 7, 5, 4}},
      {"", true, {}},
      {",,", true, {}},
      {"3-3", true, {3}},
      {"2-0", true, {2, 1, 0}},
      {"0-0", true, {0}},
      {"1--3", true, {1, 2, 3}},
      {"x,4", true, {0, 4}},
      {"4294967294-4294967295", true, {4294967294u, 4294967295u}},
      {"-5", false, {}},
      {"-", false, {}},
      {"1-2-3", false, {}},
      {"2,1-2-3,4", false, {2}},
      {"5,0-4294967295", false, {5}},
      {"1-1048577", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    // The prior entry must survive a failed call as well as a successful one.
    std::vector<unsigned int> numbers{99};
    EXPECT_EQ(c.result, clp::expandRangeStringToUInt(c.in, numbers));
    std::vector<unsigned int> expected{99};
    expected.insert(expected.end(), c.appended.begin(), c.appended.end());
    EXPECT_EQ(expected, numbers);
  }
}

TEST(ArgvParserStringsTest, RangesUpToTwoToTheTwentyNumbersExpand) {
  std::vector<unsigned int> numbers;
  EXPECT_TRUE(clp::expandRangeStringToUInt("1048576-1", numbers));
  // Fatal, because front() and back() below are undefined on an empty vector.
  ASSERT_EQ(1048576u, numbers.size());
  EXPECT_EQ(1048576u, numbers.front());
  EXPECT_EQ(1u, numbers.back());
}

}  // namespace
