/*
 * Runs argument vectors through ArgvParser and compares the result code, the error option, the
 * recorded values and the remaining arguments with what each case lists. The tests follow the
 * parser's order of use: define the options, parse, then query. Definitions and queries that fail
 * return false or an empty text and write a message to stderr, so stderr is captured around them;
 * a parse reports by its result and must write nothing. Parsing adds to the state that is there,
 * which is why nearly every case builds its own parser.
 */
#include "parseargs/argvparser.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "argv_vector.h"

namespace {

using CommandLineProcessing::ArgvParser;

// The help option h/help (key 1), p/port with a value and required (key 2),
// and the flags v and x (keys 3 and 4).
void defineSampleOptions(ArgvParser& parser) {
  // Keys count up in the order of these calls. As p is required, a vector without it ends in
  // ParserRequiredOptionMissing unless help or another error ends the parse first.
  parser.setHelpOption("h", "help", "Print this help text.");
  parser.defineOption("p", "Port to listen on.",
                      ArgvParser::OptionRequiresValue | ArgvParser::OptionRequired);
  parser.defineOptionAlternative("p", "port");
  parser.defineOption("v", "Verbose.");
  parser.defineOption("x", "Extra.");
}

// A case need not name every option: one that stands in neither values nor absent is simply not
// checked.
struct ParseCase {
  std::vector<std::string> elements;
  ArgvParser::ParserResults result;
  std::string error_option;
  std::vector<std::pair<std::string, std::string>> values;  // label, recorded value
  std::vector<std::string> absent;                          // labels not found
  std::vector<std::string> arguments;
};

// The brackets keep empty elements visible in a failure trace: {"-p", ""} becomes "[-p][]".
std::string joined(const std::vector<std::string>& elements) {
  std::string text;
  for (const std::string& element : elements) text += "[" + element + "]";
  return text;
}

// Some results follow from how an element is read. "-pv" is a group, whose options take no value:
// p is found but empty, and "90" becomes an argument. "-p=" is a group of p and "=", so p is
// recorded before "=" turns out unknown. "--p" is too short for a long option and is read as a
// group of "-" and "p". "--port=" has nothing after the equals sign, so it is not split and the
// label looked up is "port=". Help or an error ends the parse where it stands, and whichever comes
// first decides the result.
const ParseCase kParseCases[] = {
    {{"--port=90", "-vx", "in", "out"},
     ArgvParser::NoParserError,
     "",
     {{"p", "90"}, {"port", "90"}, {"v", ""}, {"x", ""}},
     {"h"},
     {"in", "out"}},
    {{"-p", "90"}, ArgvParser::NoParserError, "", {{"p", "90"}}, {"v", "x"}, {}},
    {{"--port", "90"}, ArgvParser::NoParserError, "", {{"p", "90"}}, {}, {}},
    {{"-p", "-5"}, ArgvParser::NoParserError, "", {{"p", "-5"}}, {}, {}},
    {{"-p", "-"}, ArgvParser::NoParserError, "", {{"p", "-"}}, {}, {}},
    {{"-p", "--"}, ArgvParser::NoParserError, "", {{"p", "--"}}, {}, {}},
    {{"-p", ""}, ArgvParser::NoParserError, "", {{"p", ""}}, {}, {}},
    {{"--port=1=2"}, ArgvParser::NoParserError, "", {{"p", "12"}}, {}, {}},
    {{"--port", "1", "--port", "2"}, ArgvParser::NoParserError, "", {{"p", "2"}}, {}, {}},
    {{"--port", "1", "-p", "2"}, ArgvParser::NoParserError, "", {{"port", "2"}}, {}, {}},
    {{"-pv", "90"}, ArgvParser::NoParserError, "", {{"p", ""}, {"v", ""}}, {}, {"90"}},
    {{"--p=1"}, ArgvParser::NoParserError, "", {{"p", "1"}}, {}, {}},
    {{"-p=7", "-x=1", "--v=2"},
     ArgvParser::NoParserError,
     "",
     {{"p", "7"}, {"x", "1"}, {"v", "2"}},
     {},
     {}},
    {{"-p", "1", "-5", "-0.5"}, ArgvParser::NoParserError, "", {{"p", "1"}}, {}, {"-5", "-0.5"}},
    {{"-p", "--port"}, ArgvParser::ParserMissingValue, "p", {}, {"p"}, {}},
    {{"-p"}, ArgvParser::ParserMissingValue, "p", {}, {"p"}, {}},
    {{"--port"}, ArgvParser::ParserMissingValue, "port", {}, {"p"}, {}},
    {{"--port", "-v"}, ArgvParser::ParserMissingValue, "port", {}, {"p", "v"}, {}},
    {{"in", "-v"}, ArgvParser::ParserOptionAfterArgument, "-v", {}, {"v"}, {"in"}},
    {{"--", "-v"}, ArgvParser::ParserOptionAfterArgument, "-v", {}, {"v"}, {"--"}},
    {{"-p", "1", "in", "--port=2"},
     ArgvParser::ParserOptionAfterArgument,
     "--port=2",
     {{"p", "1"}},
     {},
     {"in"}},
    {{"-vp=1"}, ArgvParser::ParserMalformedMultipleShortOption, "vp", {}, {"v", "p"}, {}},
    {{"-vq"}, ArgvParser::ParserUnknownOption, "q", {{"v", ""}}, {"p"}, {}},
    {{"--port="}, ArgvParser::ParserUnknownOption, "port=", {}, {"p"}, {}},
    {{"--bogus=1"}, ArgvParser::ParserUnknownOption, "bogus", {}, {}, {}},
    {{"-q=1"}, ArgvParser::ParserUnknownOption, "q", {}, {}, {}},
    {{"-q"}, ArgvParser::ParserUnknownOption, "q", {}, {}, {}},
    {{"-p="}, ArgvParser::ParserUnknownOption, "=", {{"p", ""}}, {}, {}},
    {{"--p"}, ArgvParser::ParserUnknownOption, "-", {}, {"p"}, {}},
    {{"-v"}, ArgvParser::ParserRequiredOptionMissing, "-p, --port", {{"v", ""}}, {"p"}, {}},
    {{}, ArgvParser::ParserRequiredOptionMissing, "-p, --port", {}, {"p", "v", "x"}, {}},
    {{"in"}, ArgvParser::ParserRequiredOptionMissing, "-p, --port", {}, {}, {"in"}},
    {{"--port=1", "--help"}, ArgvParser::ParserHelpRequested, "", {{"p", "1"}}, {}, {}},
    {{"-vh"}, ArgvParser::ParserHelpRequested, "", {{"v", ""}}, {"x"}, {}},
    {{"-h", "--bogus"}, ArgvParser::ParserHelpRequested, "", {}, {}, {}},
    {{"--help=3"}, ArgvParser::ParserHelpRequested, "", {}, {"h"}, {}},
    {{"-h=3"}, ArgvParser::ParserHelpRequested, "", {}, {"h"}, {}},
    {{"--bogus", "--help"}, ArgvParser::ParserUnknownOption, "bogus", {}, {}, {}},
};

TEST(ArgvParserParseTest, ResultsValuesAndArgumentsFollowTheTable) {
  for (const ParseCase& c : kParseCases) {
    SCOPED_TRACE(joined(c.elements));
    // Built anew for each case, or values and arguments of earlier cases would remain and the
    // checks for absent labels would fail.
    ArgvParser parser;
    defineSampleOptions(parser);
    ArgvVector args(c.elements);

    // The capture lasts until after the queries, so it also shows that asking for a found option
    // or an absent label writes nothing.
    testing::internal::CaptureStderr();
    EXPECT_EQ(c.result, parser.parse(args.argc(), args.argv()));
    EXPECT_EQ(c.error_option, parser.errorOption());
    for (const auto& [label, value] : c.values) {
      // Separate from the value check, because a flag without a value is recorded as an empty
      // text, which is also what optionValue() returns for an option that was not found.
      EXPECT_TRUE(parser.foundOption(label)) << label;
      EXPECT_EQ(value, parser.optionValue(label)) << label;
    }
    // Covers options the parse never reached, such as v in "--port -v", where the missing value of
    // port ends it.
    for (const std::string& label : c.absent) EXPECT_FALSE(parser.foundOption(label)) << label;
    EXPECT_EQ(c.arguments, parser.allArguments());
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
  }
}

TEST(ArgvParserParseTest, ConstantVectorParsesLikeWritableOne) {
  ArgvParser parser;
  defineSampleOptions(parser);
  const char* argv[] = {"prog", "-p", "90", "in", nullptr};

  // The count covers the program name and three elements, but not the closing null pointer.
  EXPECT_EQ(ArgvParser::NoParserError, parser.parse(4, argv));
  EXPECT_EQ("90", parser.optionValue("port"));
  EXPECT_EQ("in", parser.argument(0));
}

// The element "-bogus" lies beyond the count. Were it read, the result would be an error and not
// NoParserError. The one option defined here is not required, so nothing is missing either.
TEST(ArgvParserParseTest, CountBelowTwoOnlyChecksRequiredOptions) {
  for (const int argc : {0, 1}) {
    SCOPED_TRACE(argc);
    ArgvParser parser;
    parser.defineOption("v");
    const char* argv[] = {"prog", "-bogus", nullptr};
    EXPECT_EQ(ArgvParser::NoParserError, parser.parse(argc, argv));
    EXPECT_EQ(0u, parser.arguments());
  }
}

TEST(ArgvParserParseTest, FirstMissingRequiredOptionInKeyOrderIsNamed) {
  ArgvParser parser;
  // The option gets key 1 under the label zeta and then a second label, a; b gets key 2 and is
  // given in the vector, so zeta is the one found missing.
  parser.defineOption("zeta", "", ArgvParser::OptionRequired);
  parser.defineOptionAlternative("zeta", "a");
  parser.defineOption("b", "", ArgvParser::OptionRequired);
  ArgvVector args({"-b"});

  EXPECT_EQ(ArgvParser::ParserRequiredOptionMissing, parser.parse(args.argc(), args.argv()));
  // The error lists all labels of the option, not just the one it was defined with. A label of one
  // character gets one dash, a longer one two, and "a" comes first although it was added later.
  EXPECT_EQ("-a, --zeta", parser.errorOption());
}

// A parser is meant for one vector: a second parse adds to what the first left.
TEST(ArgvParserParseTest, SecondParseOnlyAdds) {
  ArgvParser parser;
  defineSampleOptions(parser);
  ArgvVector first({"-v", "in"});
  ArgvVector second({"-x", "out"});

  // Both vectors lack the required p, so both parses end with the same result, but only after all
  // their elements were recorded.
  ASSERT_EQ(ArgvParser::ParserRequiredOptionMissing, parser.parse(first.argc(), first.argv()));
  ASSERT_EQ(ArgvParser::ParserRequiredOptionMissing, parser.parse(second.argc(), second.argv()));
  // The text of the second error is appended to that of the first, without a separator.
  EXPECT_EQ("-p, --port-p, --port", parser.errorOption());
  EXPECT_TRUE(parser.foundOption("v"));
  EXPECT_TRUE(parser.foundOption("x"));
  EXPECT_EQ((std::vector<std::string>{"in", "out"}), parser.allArguments());
}

TEST(ArgvParserParseTest, EveryAlternativeSharesTheOptionsValue) {
  ArgvParser parser;
  parser.defineOption("listen", "", ArgvParser::OptionRequiresValue);
  // The labels l and L differ only in case and are accepted side by side, so labels are
  // case-sensitive.
  for (const char* label : {"l", "L", "port"}) parser.defineOptionAlternative("listen", label);
  ArgvVector args({"-L", "80"});

  ASSERT_EQ(ArgvParser::NoParserError, parser.parse(args.argc(), args.argv()));
  // The value was given through L alone, yet each of the four labels must return it, including the
  // one the option was defined with.
  for (const char* label : {"l", "L", "port", "listen"}) {
    EXPECT_EQ("80", parser.optionValue(label)) << label;
  }
}

// A definition call on a parser holding p/port (value, required) and the flag v.
struct DefinitionCase {
  // A single call that must be refused, with the exact text it writes to stderr, the closing
  // newline included.
  const char* name;
  std::function<bool(ArgvParser&)> define;
  std::string message;
};

// The cases cover both reasons for a refusal, a label already in use and a digit as a
// one-character label, for the calls they apply to. In "undefined checked before digit" both
// labels are wrong, and the message shows which check comes first. For the help option each label
// clashes once while the other is free.
const DefinitionCase kDefinitionFailures[] = {
    {"option label defined", [](ArgvParser& p) { return p.defineOption("port", "d"); },
     "ArgvParser::defineOption(): The option label equals an already defined option.\n"},
    {"option digit", [](ArgvParser& p) { return p.defineOption("7", "d"); },
     "ArgvParser::defineOption(): Digits as short option labels are not allowd.\n"},
    {"alternative of undefined",
     [](ArgvParser& p) { return p.defineOptionAlternative("nope", "n"); },
     "ArgvParser::defineOptionAlternative(): Original option label is not a defined option.\n"},
    {"undefined checked before digit",
     [](ArgvParser& p) { return p.defineOptionAlternative("nope", "7"); },
     "ArgvParser::defineOptionAlternative(): Original option label is not a defined option.\n"},
    {"alternative digit", [](ArgvParser& p) { return p.defineOptionAlternative("p", "7"); },
     "ArgvParser::defineOptionAlternative(): Digits as short option labels are not allowd.\n"},
    {"alternative defined", [](ArgvParser& p) { return p.defineOptionAlternative("p", "v"); },
     "ArgvParser::defineOptionAlternative(): The alternative option label equals an already "
     "defined option.\n"},
    {"help short defined", [](ArgvParser& p) { return p.setHelpOption("v", "help", "d"); },
     "ArgvParser::setHelpOption(): Short or long help option label equals an already defined "
     "option.\n"},
    {"help long defined", [](ArgvParser& p) { return p.setHelpOption("h", "port", "d"); },
     "ArgvParser::setHelpOption(): Short or long help option label equals an already defined "
     "option.\n"},
};

void defineDefinitionBase(ArgvParser& parser) {
  parser.defineOption("p", "Port.", ArgvParser::OptionRequiresValue | ArgvParser::OptionRequired);
  parser.defineOptionAlternative("p", "port");
  parser.defineOption("v");
}

TEST(ArgvParserDefinitionTest, RejectedDefinitionWritesItsMessageAndChangesNothing) {
  for (const DefinitionCase& c : kDefinitionFailures) {
    SCOPED_TRACE(c.name);
    ArgvParser parser;
    defineDefinitionBase(parser);
    // The usage text lists the defined options, so comparing it before and after the call reveals
    // an added label or a changed description.
    const std::string usage_before = parser.usageDescription(80);

    testing::internal::CaptureStderr();
    EXPECT_FALSE(c.define(parser));
    EXPECT_EQ(c.message, testing::internal::GetCapturedStderr());
    EXPECT_EQ(usage_before, parser.usageDescription(80));
    // The labels 7 and h are ones that refused calls tried to add. In "help long defined" h itself
    // is free, but it must not stay defined once port has clashed, so both labels are checked
    // before either is stored.
    EXPECT_FALSE(parser.isDefinedOption("7"));
    EXPECT_FALSE(parser.isDefinedOption("h"));
  }
}

TEST(ArgvParserDefinitionTest, OnlyOneCharacterLabelsAreTestedForDigits) {
  ArgvParser parser;
  testing::internal::CaptureStderr();
  // Two digits make a long label, which cannot be mistaken for a negative number because it is
  // given with two dashes.
  EXPECT_TRUE(parser.defineOption("17", "Seventeen.", ArgvParser::OptionRequiresValue));
  EXPECT_TRUE(parser.defineOptionAlternative("17", "42"));
  EXPECT_TRUE(parser.defineOption("a"));
  EXPECT_EQ("", testing::internal::GetCapturedStderr());

  // Uses the alternative in a real parse: "--42" must be read as an option although a digit
  // follows its dashes, and "3" as its value.
  ArgvVector args({"--42", "3"});
  ASSERT_EQ(ArgvParser::NoParserError, parser.parse(args.argc(), args.argv()));
  EXPECT_EQ("3", parser.optionValue("17"));
}

TEST(ArgvParserDefinitionTest, HelpOptionIsListedAndStopsTheParse) {
  for (const char* help : {"-?", "--assist"}) {
    SCOPED_TRACE(help);
    ArgvParser parser;
    parser.defineOption("v");
    EXPECT_TRUE(parser.setHelpOption("?", "assist", "Help."));
    // Help stands in the middle on purpose: v before it must be recorded, while "-bogus" after it
    // must never be looked at, or the result would be an unknown option.
    ArgvVector args({"-v", help, "-bogus"});
    EXPECT_EQ(ArgvParser::ParserHelpRequested, parser.parse(args.argc(), args.argv()));
    EXPECT_TRUE(parser.foundOption("v"));
    // A request for help is reported by the result alone; the help option is not recorded as
    // found.
    EXPECT_FALSE(parser.foundOption("assist"));
    // Help is listed like any other option, in the order of definition. As v was defined without a
    // description, it gets the placeholder text.
    EXPECT_EQ(
        "Available options\n-----------------\n-v\n    (no description)\n\n"
        "-?, --assist\n    Help.\n\n",
        parser.usageDescription(80));
  }
}

TEST(ArgvParserQueryTest, UnknownOrUnmetOptionValueWritesItsMessage) {
  ArgvParser parser;
  defineSampleOptions(parser);
  ArgvVector args({"-p", "1"});
  ASSERT_EQ(ArgvParser::NoParserError, parser.parse(args.argc(), args.argv()));

  // A flag that is defined but not given, a label that was never defined, and an empty one. All
  // three get the same message and an empty text, so a caller who must tell a missing option from
  // an empty value has to ask foundOption() first.
  for (const char* label : {"v", "bogus", ""}) {
    SCOPED_TRACE(label);
    // A capture ends when its text is fetched, so each label needs a new one; starting a second
    // while one is still running aborts the test program.
    testing::internal::CaptureStderr();
    EXPECT_EQ("", parser.optionValue(label));
    EXPECT_EQ(
        "ArgvParser::optionValue(): Requested value of an option the parser did not find or does "
        "not know.\n",
        testing::internal::GetCapturedStderr());
    EXPECT_FALSE(parser.foundOption(label));
  }
}

TEST(ArgvParserQueryTest, ArgumentOutOfRangeWritesItsMessage) {
  ArgvParser parser;
  ArgvVector args({"in", "out"});
  ASSERT_EQ(ArgvParser::NoParserError, parser.parse(args.argc(), args.argv()));
  ASSERT_EQ(2u, parser.arguments());

  testing::internal::CaptureStderr();
  EXPECT_EQ("out", parser.argument(1));
  EXPECT_EQ("", testing::internal::GetCapturedStderr());
  // The first index past the two arguments, and the largest 32-bit value, which would wrap to 0 if
  // a range check added one to it.
  for (const unsigned int id : {2u, 4294967295u}) {
    SCOPED_TRACE(id);
    testing::internal::CaptureStderr();
    EXPECT_EQ("", parser.argument(id));
    EXPECT_EQ("ArgvParser::argument(): Request for non-existing argument.\n",
              testing::internal::GetCapturedStderr());
  }
}

TEST(ArgvParserQueryTest, ResetReturnsToTheFreshState) {
  ArgvParser parser;
  // Every kind of state is filled in before the reset: the introduction, an error code, options,
  // the help key and, through the parse below, a found option and an error text.
  parser.setIntroductoryDescription("Intro.");
  parser.addErrorCode(1, "One");
  parser.defineOption("a");
  parser.defineOption("b");
  parser.setHelpOption("h", "help");
  ArgvVector first({"-a", "--bogus"});
  // Leaves a recorded as found and "bogus" as the error option, so that the reset has results of a
  // parse to clear as well as definitions.
  ASSERT_EQ(ArgvParser::ParserUnknownOption, parser.parse(first.argc(), first.argv()));

  parser.reset();
  // Empty means that the introduction and all three options are gone, not just the options.
  EXPECT_EQ("", parser.usageDescription(80));
  EXPECT_EQ("", parser.errorOption());
  EXPECT_FALSE(parser.isDefinedOption("a"));

  // Keys start at 1 again, so e gets key 3, the help key before the reset:
  // it must be a plain flag now.
  parser.defineOption("c", "", ArgvParser::OptionRequired);
  parser.defineOption("d");
  parser.defineOption("e");
  ArgvVector second({"-e", "in"});
  EXPECT_EQ(ArgvParser::ParserRequiredOptionMissing, parser.parse(second.argc(), second.argv()));
  // Error texts are appended, so a leftover "bogus" from the first parse would show up here in
  // front of "-c".
  EXPECT_EQ("-c", parser.errorOption());
  // With the old help key still in force, "-e" would have ended the parse as a request for help,
  // leaving e unfound and "in" unread.
  EXPECT_TRUE(parser.foundOption("e"));
  EXPECT_EQ(std::vector<std::string>{"in"}, parser.allArguments());
}

}  // namespace
