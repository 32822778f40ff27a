// Argument vectors far beyond any real command line: 100 000 elements, and
// single elements of 1 MB. Each parses to its ordinary result, whole.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "argv_vector.h"
#include "parseargs/argvparser.h"

namespace {

using CommandLineProcessing::ArgvParser;

// Divisible by 2 and by 5, so that halves and rounds of five elements come out at exactly this
// count.
constexpr int kElements = 100000;
constexpr size_t kMegabyte = 1 << 20;

// The help option h/help, p/port with a value, and the flag v.
void defineOptions(ArgvParser& parser) {
  // None of these options is required, so a vector without p can still end in NoParserError.
  parser.setHelpOption("h", "help", "Print this help text.");
  parser.defineOption("p", "A value.", ArgvParser::OptionRequiresValue);
  parser.defineOptionAlternative("p", "port");
  parser.defineOption("v", "A flag.");
}

// What a vector must parse to; no p_value: p not found.
struct Expected {
  // The values are checked after failed parses too: what was read before the error stays recorded.
  ArgvParser::ParserResults result;
  std::string error_option;
  std::optional<std::string> p_value;
  bool v_found;
  std::vector<std::string> arguments;
};

// Parses elements and compares with expected. Large texts are compared by
// length and equality, so that a failure does not print megabytes.
void expectParse(const std::vector<std::string>& elements, const Expected& expected) {
  // Each vector gets a fresh parser, since a second parse would add to the values and arguments of
  // the first.
  ArgvParser parser;
  defineOptions(parser);
  // Must outlive the parse, as it owns the texts that argv points to. Its count includes the
  // program name, so 100 000 elements give an argc of 100 001.
  ArgvVector args(elements);
  testing::internal::CaptureStderr();
  EXPECT_EQ(expected.result, parser.parse(args.argc(), args.argv()));
  EXPECT_EQ(expected.error_option.size(), parser.errorOption().size());
  EXPECT_TRUE(expected.error_option == parser.errorOption());
  EXPECT_EQ(expected.p_value.has_value(), parser.foundOption("p"));
  // Asked only when a value is expected: optionValue() writes a message for an option that was not
  // found, and that would fail the check for an empty stderr below.
  if (expected.p_value) {
    // Read through the other label, port, so this also checks that both labels lead to one value.
    EXPECT_TRUE(*expected.p_value == parser.optionValue("port"));
  }
  EXPECT_EQ(expected.v_found, parser.foundOption("v"));
  EXPECT_EQ(expected.arguments.size(), parser.allArguments().size());
  EXPECT_TRUE(expected.arguments == parser.allArguments());
  // A failed parse must be silent as well: it reports through its result and errorOption() alone.
  // The capture also covers the queries above.
  EXPECT_EQ("", testing::internal::GetCapturedStderr());
}

// Appends 0 to count - 1 to the stem, so each text is distinct and a lost or swapped argument
// shows up in the comparison.
std::vector<std::string> numbered(const std::string& stem, int count) {
  std::vector<std::string> texts;
  texts.reserve(count);
  for (int i = 0; i < count; ++i) texts.push_back(stem + std::to_string(i));
  return texts;
}

std::vector<std::string> concatenated(std::vector<std::string> first,
                                      const std::vector<std::string>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// Rounds of five elements, "-p a<i> --port b<i> --port=c<i>", the three
// forms of giving a value.
std::vector<std::string> valueOptions(int rounds) {
  std::vector<std::string> elements;
  elements.reserve(rounds * 5);
  for (int i = 0; i < rounds; ++i) {
    const std::string n = std::to_string(i);
    // All three forms set the same option, so each one replaces the value before it and a round
    // ends with c<i>.
    elements.insert(elements.end(), {"-p", "a" + n, "--port", "b" + n, "--port=c" + n});
  }
  return elements;
}

// A vector and what it must parse to, made only by the case that runs.
struct Scenario {
  std::vector<std::string> elements;
  Expected expected;
};

struct FaultCase {
  const char* name;
  // A plain function pointer, to which the lambdas without captures convert. The tables thus hold
  // no large texts, and only the running case builds its own.
  Scenario (*make)();
};

// GoogleTest finds this by argument-dependent lookup and prints the name in place of the bytes of
// the struct.
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class ArgvParserFaultTest : public testing::TestWithParam<FaultCase> {};

TEST_P(ArgvParserFaultTest, ParsesToItsDefinedResult) {
  const Scenario scenario = GetParam().make();
  expectParse(scenario.elements, scenario.expected);
}

// GoogleTest accepts only letters, digits and underscores in a generated test name, and no
// duplicates within a suite, so the names in the tables must keep to that.
std::string caseName(const testing::TestParamInfo<FaultCase>& info) { return info.param.name; }

const FaultCase kHundredThousandCases[] = {
    {"PlainArguments",
     [] {
       const std::vector<std::string> plain = numbered("arg", kElements);
       return Scenario{plain, {ArgvParser::NoParserError, "", std::nullopt, false, plain}};
     }},
    {"ValueOptions",
     [] {
       // 100 000 / 5 gives 20 000 rounds, numbered 0 to 19999. The last element is
       // "--port=c19999", and the last value given wins.
       return Scenario{valueOptions(kElements / 5),
                       {ArgvParser::NoParserError, "", "c19999", false, {}}};
     }},
    {"FlagsThenArguments",
     [] {
       // 50 000 times the same flag is no error, and the flags do not count as arguments.
       const std::vector<std::string> half = numbered("arg", kElements / 2);
       return Scenario{concatenated(std::vector<std::string>(kElements / 2, "-v"), half),
                       {ArgvParser::NoParserError, "", std::nullopt, true, half}};
     }},
    {"LastValueMissing",
     [] {
       // Ends in "-p a19999 --port": the last option has no value.
       std::vector<std::string> elements = valueOptions(kElements / 5);
       // Drops "b19999" and "--port=c19999". The value a19999, read before the error, stays
       // recorded.
       elements.resize(elements.size() - 2);
       return Scenario{elements, {ArgvParser::ParserMissingValue, "port", "a19999", false, {}}};
     }},
    {"OptionAfterLastArgument",
     [] {
       // One argument fewer leaves room for the option as element 100 000. The error names the
       // whole element with its dashes and value, and p stays unfound.
       const std::vector<std::string> plain = numbered("arg", kElements - 1);
       return Scenario{
           concatenated(plain, {"--port=1"}),
           {ArgvParser::ParserOptionAfterArgument, "--port=1", std::nullopt, false, plain}};
     }},
};

INSTANTIATE_TEST_SUITE_P(HundredThousandElements, ArgvParserFaultTest,
                         testing::ValuesIn(kHundredThousandCases), caseName);

const FaultCase kMegabyteCases[] = {
    {"PlainArgument",
     [] {
       const std::string big(kMegabyte, 'a');
       return Scenario{{big}, {ArgvParser::NoParserError, "", std::nullopt, false, {big}}};
     }},
    {"ShortOptionValue",
     [] {
       const std::string big(kMegabyte, 'a');
       // The value is an element of its own here; in the next case it has to be cut out of the
       // element that also holds the label.
       return Scenario{{"-p", big}, {ArgvParser::NoParserError, "", big, false, {}}};
     }},
    {"LongOptionValue",
     [] {
       const std::string big(kMegabyte, 'a');
       return Scenario{{"--port=" + big}, {ArgvParser::NoParserError, "", big, false, {}}};
     }},
    {"ValueOfManyPieces",
     [] {
       // "a=a=...": half a million pieces, joined to half a megabyte of 'a'.
       const std::string joined(kMegabyte / 2, 'a');
       std::string pieces;
       // Each piece is two characters, so 524 288 pieces make 1 048 576 characters. The value is
       // what lies between the equals signs, joined without them.
       for (size_t i = 0; i < kMegabyte / 2; ++i) pieces += "a=";
       return Scenario{{"--port=" + pieces}, {ArgvParser::NoParserError, "", joined, false, {}}};
     }},
    {"FlagGroup",
     [] {
       // One element with over a million flags in a group, all of them v: repeating a flag within
       // a group is allowed too.
       return Scenario{{"-" + std::string(kMegabyte, 'v')},
                       {ArgvParser::NoParserError, "", std::nullopt, true, {}}};
     }},
    {"UnknownLongOption",
     [] {
       // For an unknown long option the error holds the label without its dashes, unlike the
       // misplaced option below, which is kept as it was given.
       const std::string big(kMegabyte, 'a');
       return Scenario{{"--" + big},
                       {ArgvParser::ParserUnknownOption, big, std::nullopt, false, {}}};
     }},
    {"MisplacedOption",
     [] {
       const std::string option = "--" + std::string(kMegabyte, 'a');
       return Scenario{
           {"in", option},
           {ArgvParser::ParserOptionAfterArgument, option, std::nullopt, false, {"in"}}};
     }},
};

INSTANTIATE_TEST_SUITE_P(MegabyteElement, ArgvParserFaultTest, testing::ValuesIn(kMegabyteCases),
                         caseName);

TEST(ArgvParserFaultTextTest, ErrorTextQuotesMegabyteOptionWhole) {
  const std::string big(kMegabyte, 'q');
  ArgvParser parser;
  defineOptions(parser);
  ArgvVector args({"--" + big});
  // The parse comes first because the description quotes the option that it stored; with any other
  // result the text below would mean nothing.
  ASSERT_EQ(ArgvParser::ParserUnknownOption, parser.parse(args.argc(), args.argv()));
  const std::string text = parser.parseErrorDescription(ArgvParser::ParserUnknownOption);
  const std::string expected = "Unknown option: '" + big + "'";
  EXPECT_EQ(expected.size(), text.size());
  EXPECT_TRUE(expected == text);
}

}  // namespace
