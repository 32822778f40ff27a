/*
 * Pins down the edge behaviour of the string helpers: formatting, integer parsing, splitting, case
 * conversion and number padding. Most tests walk a table of inputs and name the current row with
 * SCOPED_TRACE, so a failure shows which input caused it. The formatting tests also capture
 * stdout, because a failed format is reported there as well as through an empty result.
 */
#include "yutils/yutils_strings.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "testutil/console_capture.h"

namespace {

// Compared with output that has passed through maskDiagnosticLines, so the expected text carries
// <line> and does not change when the header's lines move.
const char kFailedToFormat[] =
    "[ERR]\tyutils_strings.h:toStringFormat():<line> - Failed to format\r\n";

TEST(ToStringFormatTest, FormatsPrintfStyle) {
  EXPECT_EQ(yutils::toStringFormat("%d", 51000), "51000");
  EXPECT_EQ(yutils::toStringFormat("%s:%02d %c", "port", 7, 'x'), "port:07 x");
}

// 511 characters is the longest result returned whole; the next test shows that 512 already fails.
TEST(ToStringFormatTest, ReturnsFiveHundredElevenCharactersWhole) {
  const std::string text(511, 'a');
  std::string result;
  const std::string out =
      testutil::captureStdout([&] { result = yutils::toStringFormat("%s", text.c_str()); });
  EXPECT_EQ(result, text);
  EXPECT_EQ(out, "");
}

TEST(ToStringFormatTest, TooLongOrEmptyResultPrintsErrorAndGivesEmpty) {
  struct Case {
    const char* name;
    std::string argument;
  };
  const Case cases[] = {{"512 characters", std::string(512, 'b')},
                        {"far too long", std::string(5000, 'c')},
                        {"empty", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starting from a non-empty value proves that the call itself produced the empty string.
    std::string result = "unchanged";
    const std::string out =
        testutil::captureStdout([&] { result = yutils::toStringFormat("%s", c.argument.c_str()); });
    // An over-long result is not truncated, and an empty one is reported as a failure too, so
    // callers cannot tell the two apart by the return value.
    EXPECT_EQ(result, "");
    EXPECT_EQ(testutil::maskDiagnosticLines(out), kFailedToFormat);
  }
}

TEST(StringToIntTest, ReadsLeadingDecimalOrFallsBack) {
  struct Case {
    std::string text;
    int fallback;
    int expected;
  };
  // The fallback 7 is expected only where no digits can be read. Parsing stops at the first
  // unsuitable character, so "4a" gives 4 and "0x1F" gives 0, not the fallback.
  const Case cases[] = {
      {"  42", 7, 42},
      {"-3", 7, -3},
      {"4a", 7, 4},
      {"+12", 7, 12},
      {" \t\n5", 7, 5},
      {"0x1F", 7, 0},
      {"a4", 7, 7},
      {"", 7, 7},
      {"-", 7, 7},
      {" - 5", 7, 7},
      {"2147483647", 7, INT_MAX},
      {"-2147483648", 7, INT_MIN},
      // Outside the int range the value saturates.
      {"2147483648", 7, INT_MAX},
      {"-2147483649", 7, INT_MIN},
      {"99999999999999999999999", 7, INT_MAX},
      {"-99999999999999999999999", 7, INT_MIN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("'" + c.text + "'");
    EXPECT_EQ(yutils::stringToInt(c.text, c.fallback), c.expected);
  }
}

TEST(SplitTest, GivesNonEmptyPiecesInOrder) {
  struct Case {
    std::string text;
    char delim;
    std::vector<std::string> expected;
  };
  // Leading, trailing and repeated delimiters add no empty pieces, so ";;a;;b;" gives just a and
  // b, and ";" gives an empty vector. Spaces around a piece are kept.
  const Case cases[] = {
      {"a;b;c", ';', {"a", "b", "c"}},
      {";;a;;b;", ';', {"a", "b"}},
      {"abc", ';', {"abc"}},
      {" a , b ", ',', {" a ", " b "}},
      {"line1\n\nline2\n", '\n', {"line1", "line2"}},
      {";", ';', {}},
      {"", ';', {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("'" + c.text + "'");
    EXPECT_EQ(yutils::split(c.text, c.delim), c.expected);
  }
}

TEST(CaseConversionTest, ChangesLettersOnly) {
  struct Case {
    std::string text;
    std::string upper;
    std::string lower;
  };
  // The last row holds bytes outside ASCII that form a case pair in Latin-1; both directions must
  // leave them alone.
  const Case cases[] = {
      {"Default", "DEFAULT", "default"},
      {"1k5M;[stdout]", "1K5M;[STDOUT]", "1k5m;[stdout]"},
      {"", "", ""},
      {"\xe9-\xc9", "\xe9-\xc9", "\xe9-\xc9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("'" + c.text + "'");
    EXPECT_EQ(yutils::uppercase(c.text), c.upper);
    EXPECT_EQ(yutils::lowercase(c.text), c.lower);
  }
}

TEST(Uint64ToStringTest, PadsDigitsToMinimumWidth) {
  struct Case {
    uint64_t value;
    bool hexadecimal;
    unsigned minDigits;
    std::string expected;
  };
  // The width is a minimum and never cuts digits: 123456789 keeps all nine with a width of 8,
  // while 255 in hexadecimal is ff and grows to 00ff. Zero still prints one digit at width 0.
  const Case cases[] = {
      {1234, false, 8, "00001234"},
      {123456789, false, 8, "123456789"},
      {0, false, 8, "00000000"},
      {0, false, 0, "0"},
      {UINT64_MAX, false, 8, "18446744073709551615"},
      {255, true, 4, "00ff"},
      {UINT64_MAX, true, 0, "ffffffffffffffff"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(yutils::uint64ToString(c.value, c.hexadecimal, c.minDigits), c.expected);
  }
}

}  // namespace
