// Line wrapping, the usage text and the parse error descriptions.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "argv_vector.h"
#include "parseargs/argvparser.h"

namespace {

using CommandLineProcessing::ArgvParser;
using CommandLineProcessing::formatString;

// Compares the parser's text output with complete expected strings, so a changed blank, line break
// or dash fails a case. The tests go from formatString, which wraps and indents, to
// usageDescription, whose descriptions follow the same wrapping, and then to
// parseErrorDescription. The usage and error tests build on makeExampleParser where they need a
// full set of options. A message about an offending option needs a parse() on the same parser
// first, while the help text and the unknown codes are asked for without one.
TEST(ArgvParserFormatTest, WrapsIndentsAndDropsEmptyLines) {
  struct Case {
    std::string in;
    unsigned int width;
    unsigned int indent;
    std::string out;
  };
  // An indent not below the width returns the text unchanged, as the first two rows show.
  // Otherwise the line has width minus indent columns: 12 and 2 leave 10, so "one two" stands
  // alone. A text that fills the line exactly still breaks at its space: "aaaa bbbbb" has 10
  // characters and splits at width 10, while the 9 of "aaaa bbbb" stay together. A word without a
  // space is cut at the width. The break removes one blank only, which is why "ab" keeps two
  // behind it.
  const Case cases[] = {
      {" a\n b \n", 5, 5, " a\n b \n"},
      {" a\n b \n", 3, 7, " a\n b \n"},
      {"", 80, 0, ""},
      {"  abc\ndef", 80, 0, "abc\ndef"},
      {"aaaa bbbbb", 10, 0, "aaaa\nbbbbb"},
      {"aaaa bbbb", 10, 0, "aaaa bbbb"},
      {"abcdefghij", 5, 0, "abcde\nfghij"},
      {"abcdefghijk", 5, 0, "abcde\nfghij\nk"},
      {"one two three", 12, 2, "  one two\n  three"},
      {"one two three", 8, 0, "one\ntwo\nthree"},
      {"a\n\n\nb", 80, 0, "a\nb"},
      {"   \n \t \n", 80, 0, ""},
      {"  a  ", 80, 4, "    a"},
      {"abc\n  def", 80, 4, "    abc\n    def"},
      {"ab   cdefgh", 8, 0, "ab  \ncdefgh"},
      {"   abc def ghi", 8, 0, "abc\ndef ghi"},
      {"        ab", 4, 0, "ab"},
      {"x\r\ny", 80, 2, "  x\n  y"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in + " @" + std::to_string(c.width) + "/" + std::to_string(c.indent));
    EXPECT_EQ(c.out, formatString(c.in, c.width, c.indent));
  }
}

// The intro, the help option, a required value option with an alternative,
// a flag without description and two return codes.
ArgvParser* makeExampleParser() {
  // The caller owns the parser; the tests here put it in a unique_ptr at once.
  ArgvParser* parser = new ArgvParser;
  parser->setIntroductoryDescription("Example server.");
  parser->setHelpOption("h", "help", "Print this help text.");
  // The two flags show up as "<value>" and "[required]" in the usage text, and a parse without -p
  // or --port ends in "Required option missing".
  parser->defineOption("p", "Port to listen on.",
                       ArgvParser::OptionRequiresValue | ArgvParser::OptionRequired);
  parser->defineOptionAlternative("p", "port");
  parser->defineOption("verbose");
  // Added before code 0 although it is listed after it, so the expected text also shows that the
  // list is sorted.
  parser->addErrorCode(22, "Bad arguments");
  parser->addErrorCode(0, "Success");
  return parser;
}

// The usage of makeExampleParser() at width 80; a change to either must be made in both. Return
// code labels start after 4 blanks and their descriptions after 10, whatever the length of the
// code.
const char kExampleUsage[] =
    "Example server.\n"
    "\n"
    "Available options\n"
    "-----------------\n"
    "-h, --help\n"
    "    Print this help text.\n"
    "\n"
    "-p <value>, --port <value> [required]\n"
    "    Port to listen on.\n"
    "\n"
    "--verbose\n"
    "    (no description)\n"
    "\n"
    "Return codes\n"
    "-----------------\n"
    "    0     Success\n"
    "    22    Bad arguments\n";

TEST(ArgvParserUsageTest, ExampleListsOptionsAndReturnCodes) {
  std::unique_ptr<ArgvParser> parser(makeExampleParser());
  EXPECT_EQ(kExampleUsage, parser->usageDescription(80));
}

TEST(ArgvParserUsageTest, EmptyPartsAreLeftOut) {
  ArgvParser parser;
  EXPECT_EQ("", parser.usageDescription(80));
  parser.setIntroductoryDescription("Only an intro.");
  EXPECT_EQ("Only an intro.\n\n", parser.usageDescription(80));
  // Has to drop the introduction as well, since the next text expected begins with the return
  // codes.
  parser.reset();
  parser.addErrorCode(1, "One");
  EXPECT_EQ("Return codes\n-----------------\n    1     One\n", parser.usageDescription(80));
}

TEST(ArgvParserUsageTest, DescriptionsAreWrappedAndIndented) {
  struct Case {
    const char* name;
    std::string description;
    std::string listed;  // the text after the option line "--opt\n"
  };
  // Width 20 less the indent of 4 leaves 16 columns. "alpha beta gamma" would fill them exactly,
  // so "gamma" moves to the next line. A description of blanks only is not replaced by "(no
  // description)"; that is kept for an empty one.
  const Case cases[] = {
      {"two paragraphs", "First para.\n\nSecond para.", "    First para.\n    Second para.\n\n"},
      {"trailing whitespace", "Desc. \t \n", "    Desc.\n\n"},
      {"only whitespace", " \t ", "\n\n"},
      // 16 characters fill the line exactly, which still breaks at the space.
      {"empty", "", "    (no\n    description)\n\n"},
      {"long", "alpha beta gamma delta", "    alpha beta\n    gamma delta\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ArgvParser parser;
    parser.defineOption("opt", c.description);
    EXPECT_EQ("Available options\n-----------------\n--opt\n" + c.listed,
              parser.usageDescription(20));
  }
}

TEST(ArgvParserUsageTest, ValueMarkFollowsEveryLabelInByteOrder) {
  ArgvParser parser;
  // Defined in the reverse of the listed order, so the output cannot simply follow the calls. The
  // names are sorted without their dashes: "P" comes before "p" and "p" before "port", whereas
  // "--port" would come first if the dashes counted.
  parser.defineOption("port", "Port.", ArgvParser::OptionRequiresValue);
  parser.defineOptionAlternative("port", "p");
  parser.defineOptionAlternative("port", "P");
  EXPECT_EQ(
      "Available options\n-----------------\n"
      "-P <value>, -p <value>, --port <value>\n    Port.\n\n",
      parser.usageDescription(80));
}

TEST(ArgvParserUsageTest, ReturnCodesAreListedInSignedOrderWithLatestDescription) {
  struct Case {
    const char* name;
    unsigned int width;
    std::vector<std::pair<int, std::string>> codes;
    std::string listed;
  };
  // At width 30 the descriptions have 20 columns, which "Bad arguments on the" fills exactly, so
  // "the" starts the next line. At width 10 the headings are wrapped too, and the 17 dashes split
  // into 10 and 7.
  const Case cases[] = {
      {"signed order and replacement",
       80,
       {{3, "First"}, {-1, "Fail"}, {3, "Second"}},
       "Return codes\n-----------------\n    -1    Fail\n    3     Second\n"},
      {"continuation lines keep their indentation",
       30,
       {{22, "Bad arguments on the command line given"}},
       "Return codes\n-----------------\n"
       "    22    Bad arguments on\n          the command line\n          given\n"},
      // A description shorter than its label leaves the label alone.
      {"empty description", 80, {{5, ""}}, "Return codes\n-----------------\n    5\n"},
      {"short description at a narrow width",
       10,
       {{5, "Ok"}},
       "Return\ncodes\n----------\n-------\n    5\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ArgvParser parser;
    // Added in the order of the list, as the later description of a repeated code replaces the
    // earlier one: 3 ends up as "Second".
    for (const auto& [code, description] : c.codes) parser.addErrorCode(code, description);
    EXPECT_EQ(c.listed, parser.usageDescription(c.width));
  }
}

TEST(ArgvParserErrorDescriptionTest, MessageNamesTheOffendingOption) {
  struct Case {
    std::vector<std::string> elements;
    std::string message;
  };
  // Only the first row gives the required -p correctly. The other errors are reported ahead of the
  // missing option, which appears only in the last row, where nothing else is wrong.
  const Case cases[] = {
      {{"-p", "1"}, ""},
      {{"--bogus=1"}, "Unknown option: 'bogus'"},
      {{"--port"}, "Missing required value for option: 'port'"},
      {{"in", "-v"},
       "Misplaced option '-v' detected. All option have to be BEFORE the first argument"},
      {{"-vp=1"}, "Malformed short-options: 'vp'"},
      {{"-v"}, "Required option missing: '-p, --port'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    std::unique_ptr<ArgvParser> parser(makeExampleParser());
    // Defined here and not in makeExampleParser(), whose usage text is compared in full and has no
    // such option.
    parser->defineOption("v");
    ArgvVector args(c.elements);
    // The result is only a code, so the option named in the message comes from what this call
    // leaves in the parser.
    const ArgvParser::ParserResults result = parser->parse(args.argc(), args.argv());

    // Started after parse(), so only output of parseErrorDescription() counts. GoogleTest allows
    // one stderr capture at a time, so each must be ended by GetCapturedStderr() before the next
    // begins.
    testing::internal::CaptureStderr();
    EXPECT_EQ(c.message, parser->parseErrorDescription(result));
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
  }
}

TEST(ArgvParserErrorDescriptionTest, UnknownCodeWritesItsDiagnostic) {
  std::unique_ptr<ArgvParser> parser(makeExampleParser());
  for (const int code : {3, -1, 16, 32, 51}) {
    SCOPED_TRACE(code);
    testing::internal::CaptureStderr();
    EXPECT_EQ("", parser->parseErrorDescription(code));
    EXPECT_EQ("ArgvParser::documentParserErrors(): Unknown error code\n",
              testing::internal::GetCapturedStderr());
  }
}

TEST(ArgvParserErrorDescriptionTest, HelpRequestGivesUsageAtWidthEighty) {
  std::unique_ptr<ArgvParser> parser(makeExampleParser());
  testing::internal::CaptureStderr();
  EXPECT_EQ(parser->usageDescription(80),
            parser->parseErrorDescription(ArgvParser::ParserHelpRequested));
  // Shows that the width matters for this parser; if both widths gave the same text, the check
  // above would not prove that 80 is used.
  EXPECT_NE(parser->usageDescription(20),
            parser->parseErrorDescription(ArgvParser::ParserHelpRequested));
  EXPECT_EQ("", testing::internal::GetCapturedStderr());
}

}  // namespace
