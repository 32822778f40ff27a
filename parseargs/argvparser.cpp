/*
 * Parses a command line against options defined beforehand, and builds the usage and error text
 * shown to the user. Each label maps to a numeric key in option2key, and the attributes,
 * description and found value are stored under that key. parse() walks the arguments and hands
 * each option, long or short, to acceptOption(), which records its value or returns an error.
 * Errors leave their subject in error_option, which parseErrorDescription() turns into a sentence.
 * Options must therefore be defined before parse(), and the values and arguments found stay until
 * reset(). The free functions at the end wrap text to a width and expand number ranges.
 */
#include "parseargs/argvparser.h"

#include <cstdlib>
#include <iostream>
#include <limits>

namespace CommandLineProcessing {

namespace {

const char* const kWhitespace = " \a\b\f\n\r\t\v";
const unsigned int kDescriptionIndent = 4;
const unsigned int kErrorCodeIndent = 4;
// Must stay larger than kErrorCodeIndent, because usageDescription() places the code inside this
// indentation.
const unsigned int kErrorDescriptionIndent = 10;
const unsigned int kHelpWidth = 80;

// Misuse of the parser's interface: one line on standard error, flushed.
void reportMisuse(const char* _message) { std::cerr << _message << std::endl; }

bool isSingleDigit(const std::string& _label) { return _label.length() == 1 && isDigit(_label[0]); }

std::string typedLabel(const std::string& _label) {
  return (_label.length() == 1 ? "-" : "--") + _label;
}

// The separator depends on the text gathered so far, so an empty first line would add no line
// break. formatString() passes in non-empty lines only.
std::string joinLines(const std::list<std::string>& _lines) {
  std::string joined;
  for (const std::string& line : _lines) {
    if (!joined.empty()) joined += "\n";
    joined += line;
  }
  return joined;
}

// The next line of formatString() starting at _pos, unindented; advances _pos.
std::string nextLine(const std::string& _string, unsigned int _room, std::string::size_type& _pos) {
  // Looks at no more than _room characters and cuts them at the first line feed, so a forced break
  // wins over wrapping.
  std::string chunk = _string.substr(_pos, _room);
  const std::string::size_type line_feed = chunk.find('\n');
  if (line_feed != std::string::npos) chunk.erase(line_feed);
  const std::string::size_type check_truncation = chunk.length();
  std::string line = trimmedString(chunk);
  // A chunk shorter than _room ended at a line feed or at the end of the text. The extra 1 skips
  // the line feed, or moves _pos past the end, which stops the loop in formatString().
  if (check_truncation < _room) {
    _pos += check_truncation + 1;
    return line;
  }
  const std::string::size_type last_space = line.find_last_of(kWhitespace);
  // A single word that fills the room has no place to break, so it is cut: "abcdefgh" with room 5
  // gives "abcde" and then "fgh".
  if (last_space == std::string::npos) {
    _pos += _room;
    return line;
  }
  // last_space counts from the trimmed line, so the whitespace trimmed off the front has to be
  // added back to advance _pos. With "  ab cd ef" and room 7, the line "ab cd" breaks at 2,
  // leading is 2, and _pos moves by 5 to the "c".
  const std::string::size_type leading = chunk.find_first_not_of(kWhitespace);
  line.erase(last_space);
  _pos += leading + last_space + 1;
  return line;
}

}  // namespace

// Keys start at 1, so a help_option of 0 matches no option until setHelpOption() is called.
ArgvParser::ArgvParser() : max_key(1), help_option(0) {}

ArgvParser::~ArgvParser() = default;

bool ArgvParser::defineOption(const std::string& _name, const std::string& _descr,
                              OptionAttributes _attrs) {
  if (isDefinedOption(_name)) {
    reportMisuse("ArgvParser::defineOption(): The option label equals an already defined option.");
    return false;
  }
  // A digit label could not be given on its own, since isValidOptionString() takes "-5" for an
  // argument and not for an option.
  if (isSingleDigit(_name)) {
    reportMisuse("ArgvParser::defineOption(): Digits as short option labels are not allowd.");
    return false;
  }
  option2key[_name] = max_key;
  option2attribute[max_key] = _attrs;
  // Without an entry here, usageDescription() prints "(no description)".
  if (!_descr.empty()) option2descr[max_key] = _descr;
  ++max_key;
  return true;
}

bool ArgvParser::defineOptionAlternative(const std::string& _original,
                                         const std::string& _alternative) {
  const int key = optionKey(_original);
  if (key < 0) {
    reportMisuse(
        "ArgvParser::defineOptionAlternative(): Original option label is not a defined option.");
    return false;
  }
  if (isSingleDigit(_alternative)) {
    reportMisuse(
        "ArgvParser::defineOptionAlternative(): Digits as short option labels are not allowd.");
    return false;
  }
  if (isDefinedOption(_alternative)) {
    reportMisuse(
        "ArgvParser::defineOptionAlternative(): The alternative option label equals an already "
        "defined option.");
    return false;
  }
  // The new label points at the existing key, so both labels share attributes, description and
  // value, and finding one counts as finding the other.
  option2key[_alternative] = static_cast<unsigned int>(key);
  return true;
}

bool ArgvParser::setHelpOption(const std::string& _shortname, const std::string& _longname,
                               const std::string& _descr) {
  if (isDefinedOption(_shortname) || isDefinedOption(_longname)) {
    reportMisuse(
        "ArgvParser::setHelpOption(): Short or long help option label equals an already defined "
        "option.");
    return false;
  }
  defineOption(_shortname, _descr, NoOptionAttribute);
  defineOptionAlternative(_shortname, _longname);
  // defineOption() has already advanced max_key, so the key it gave to the help option is one
  // below.
  help_option = max_key - 1;
  return true;
}

bool ArgvParser::isDefinedOption(const std::string& _name) const {
  return option2key.find(_name) != option2key.end();
}

bool ArgvParser::foundOption(const std::string& _name) const {
  const int key = optionKey(_name);
  return key >= 0 && option2value.find(static_cast<unsigned int>(key)) != option2value.end();
}

// A flag given without a value also yields an empty string, so foundOption() is the way to tell it
// from an option that was not given.
std::string ArgvParser::optionValue(const std::string& _option) const {
  if (!foundOption(_option)) {
    reportMisuse(
        "ArgvParser::optionValue(): Requested value of an option the parser did not find or does "
        "not know.");
    return std::string();
  }
  return option2value.at(static_cast<unsigned int>(optionKey(_option)));
}

ArgvParser::ParserResults ArgvParser::parse(int _argc, char** _argv) {
  return parse(_argc, static_cast<const char* const*>(_argv));
}

ArgvParser::ParserResults ArgvParser::parse(int _argc, const char* const* _argv) {
  bool finished_options = false;
  for (int i = 1; i < _argc; ++i) {
    const std::string argument = _argv[i];
    // Values that belong to an option do not reach this test, because acceptOption() moves i past
    // them through its reference.
    if (!isValidOptionString(argument)) {
      argument_container.push_back(argument);
      finished_options = true;
      continue;
    }
    if (finished_options) {
      error_option = argument;
      return ParserOptionAfterArgument;
    }
    const ParserResults result = isValidLongOptionString(argument)
                                     ? parseLongOption(argument.substr(2), _argc, _argv, i)
                                     : parseShortOption(argument.substr(1), _argc, _argv, i);
    if (result != NoParserError) return result;
  }
  return checkRequiredOptions();
}

bool ArgvParser::isHelpKey(unsigned int _key) const { return _key == help_option; }

bool ArgvParser::requiresValue(unsigned int _key) const {
  return (option2attribute.at(_key) & OptionRequiresValue) != 0;
}

bool ArgvParser::takeNextValue(int _argc, const char* const* _argv, int& _i,
                               std::string& _value) const {
  // The index moves even on failure, which does no harm because the caller then ends the parse
  // with ParserMissingValue. A next element that looks like an option is refused, so such a value
  // has to be written as "--name=-x"; "-5" is accepted.
  ++_i;
  if (_i >= _argc || isValidOptionString(_argv[_i])) return false;
  _value = _argv[_i];
  return true;
}

ArgvParser::ParserResults ArgvParser::acceptOption(const std::string& _label, std::string _value,
                                                   bool _may_take_next, int _argc,
                                                   const char* const* _argv, int& _i) {
  const int key = optionKey(_label);
  if (key < 0) {
    error_option = _label;
    return ParserUnknownOption;
  }
  // Help ends the parse at once, before checkRequiredOptions() runs, so a user can ask for the
  // usage text without giving the required options.
  if (isHelpKey(key)) return ParserHelpRequested;
  if (_may_take_next && requiresValue(key) && _value.empty() &&
      !takeNextValue(_argc, _argv, _i, _value)) {
    error_option = _label;
    return ParserMissingValue;
  }
  // Flags are stored too, with an empty value, because foundOption() tests only for the presence
  // of the key. A repeated option replaces its earlier value.
  option2value[key] = _value;
  return NoParserError;
}

// "--name=value" or "--name"; an empty value is taken from the next element.
ArgvParser::ParserResults ArgvParser::parseLongOption(const std::string& _text, int _argc,
                                                      const char* const* _argv, int& _i) {
  std::string option;
  std::string value;
  splitOptionAndValue(_text, option, value);
  return acceptOption(option, value, true, _argc, _argv, _i);
}

// "-n=value" (the value as it is, even empty), "-n" (a value from the next
// element) or a group of flags "-abc".
ArgvParser::ParserResults ArgvParser::parseShortOption(const std::string& _rest, int _argc,
                                                       const char* const* _argv, int& _i) {
  std::string option;
  std::string value;
  if (splitOptionAndValue(_rest, option, value)) {
    // Only a single letter may carry "=value", so "-ab=1" is refused with "ab" as the error
    // option.
    if (option.length() > 1) {
      error_option = option;
      return ParserMalformedMultipleShortOption;
    }
    return acceptOption(option, value, false, _argc, _argv, _i);
  }
  if (_rest.length() > 1) return parseShortGroup(_rest, _argc, _argv, _i);
  return acceptOption(_rest, std::string(), true, _argc, _argv, _i);
}

// Every character is a flag of its own; no member of a group takes a value.
ArgvParser::ParserResults ArgvParser::parseShortGroup(const std::string& _group, int _argc,
                                                      const char* const* _argv, int& _i) {
  for (const char character : _group) {
    const ParserResults result =
        acceptOption(std::string(1, character), std::string(), false, _argc, _argv, _i);
    // Stops at the first member that fails or asks for help; the flags before it stay recorded.
    if (result != NoParserError) return result;
  }
  return NoParserError;
}

ArgvParser::ParserResults ArgvParser::checkRequiredOptions() {
  for (const auto& [key, attributes] : option2attribute) {
    if ((attributes & OptionRequired) != 0 && option2value.find(key) == option2value.end()) {
      // Reports one missing option per parse, with all its labels, so the user sees each spelling
      // that would satisfy it.
      error_option += typedLabels(key, std::string());
      return ParserRequiredOptionMissing;
    }
  }
  return NoParserError;
}

unsigned int ArgvParser::arguments() const {
  return static_cast<unsigned int>(argument_container.size());
}

std::string ArgvParser::argument(unsigned int _id) const {
  if (_id >= arguments()) {
    reportMisuse("ArgvParser::argument(): Request for non-existing argument.");
    return std::string();
  }
  return argument_container[_id];
}

const ArgvParser::ArgumentContainer& ArgvParser::allArguments() const { return argument_container; }

// The form depends on the result: a bare label for an unknown option or a missing value, the whole
// element with its dashes for a misplaced option, the letters before "=" for a malformed group,
// and the dashed labels for a missing required option.
const std::string& ArgvParser::errorOption() const { return error_option; }

// Assigning a fresh parser drops the option definitions and the help key as well as the results,
// so options must be defined again before the next parse().
void ArgvParser::reset() { *this = ArgvParser(); }

void ArgvParser::setIntroductoryDescription(const std::string& _descr) {
  intro_description = _descr;
}

void ArgvParser::addErrorCode(int _code, const std::string& _descr) {
  errorcode2descr[_code] = _descr;
}

std::string ArgvParser::usageDescription(unsigned int _width) const {
  std::string usage;
  if (!intro_description.empty()) usage += formatString(intro_description, _width, 0) + "\n\n";
  // max_key moves past 1 with the first defined option, so the heading is left out when there are
  // none.
  if (max_key > 1) {
    usage += formatString("Available options\n-----------------", _width, 0) + "\n";
  }
  for (const auto& [key, attributes] : option2attribute) {
    const std::string value_mark = (attributes & OptionRequiresValue) != 0 ? " <value>" : "";
    std::string option_line = typedLabels(key, value_mark);
    if ((attributes & OptionRequired) != 0) option_line += " [required]";
    usage += formatString(option_line, _width, 0) + "\n";
    const auto description = option2descr.find(key);
    usage +=
        formatString(description != option2descr.end() ? description->second : "(no description)",
                     _width, kDescriptionIndent);
    usage += "\n\n";
  }
  if (!errorcode2descr.empty()) {
    usage += formatString("Return codes\n-----------------", _width, 0) + "\n";
    for (const auto& [code, description] : errorcode2descr) {
      // With code 3 the label is four spaces and "3", five characters long. Dropping the first
      // five of the description's ten spaces puts its text at column 10, whatever the length of a
      // short code.
      const std::string label = formatString(std::to_string(code), _width, kErrorCodeIndent);
      const std::string text = formatString(description, _width, kErrorDescriptionIndent);
      // The label overwrites the front of the description's indentation. A
      // description shorter than the label leaves the label alone.
      usage += label + (text.length() > label.length() ? text.substr(label.length()) : "") + "\n";
    }
  }
  return usage;
}

std::string ArgvParser::parseErrorDescription(ParserResults _error_code) const {
  switch (_error_code) {
    case NoParserError:
      return std::string();
    case ParserUnknownOption:
      return "Unknown option: '" + error_option + "'";
    case ParserMissingValue:
      return "Missing required value for option: '" + error_option + "'";
    case ParserOptionAfterArgument:
      return "Misplaced option '" + error_option +
             "' detected. All option have to be BEFORE the first argument";
    case ParserMalformedMultipleShortOption:
      return "Malformed short-options: '" + error_option + "'";
    case ParserRequiredOptionMissing:
      return "Required option missing: '" + error_option + "'";
    case ParserHelpRequested:
      return usageDescription(kHelpWidth);
    default:
      reportMisuse("ArgvParser::documentParserErrors(): Unknown error code");
      return std::string();
  }
}

// Returns -1 for an unknown label, which cannot clash with a real key since those start at 1.
// Callers must test the sign before converting to unsigned.
int ArgvParser::optionKey(const std::string& _name) const {
  const auto entry = option2key.find(_name);
  return entry == option2key.end() ? -1 : static_cast<int>(entry->second);
}

std::list<std::string> ArgvParser::getAllOptionAlternatives(unsigned int _key) const {
  std::list<std::string> labels;
  for (const auto& [label, key] : option2key) {
    if (key == _key) labels.push_back(label);
  }
  return labels;
}

// The suffix follows every label, so "f" and "file" with " <value>" become "-f <value>" and
// "--file <value>", separated by a comma.
std::string ArgvParser::typedLabels(unsigned int _key, const std::string& _label_suffix) const {
  std::string labels;
  for (const std::string& label : getAllOptionAlternatives(_key)) {
    if (!labels.empty()) labels += ", ";
    labels += typedLabel(label) + _label_suffix;
  }
  return labels;
}

bool isDigit(const char& _char) { return _char >= '0' && _char <= '9'; }

// A lone "-", a lone "--" and anything like "-5" count as plain arguments, so negative numbers can
// serve as arguments or option values.
bool isValidOptionString(const std::string& _string) {
  return _string.length() >= 2 && _string[0] == '-' && _string != "--" && !isDigit(_string[1]);
}

// Needs at least two characters after the dashes; "--x" is left to the short form, where it is
// read as a group of "-" and "x".
bool isValidLongOptionString(const std::string& _string) {
  return _string.length() >= 4 && _string.compare(0, 2, "--") == 0;
}

std::string trimmedString(const std::string& _str) {
  const std::string::size_type first = _str.find_first_not_of(kWhitespace);
  // Text of whitespace alone has to return here, since substr() throws when it starts at npos.
  if (first == std::string::npos) return std::string();
  const std::string::size_type last = _str.find_last_not_of(kWhitespace);
  return _str.substr(first, last - first + 1);
}

// Adds to _value instead of assigning it, so callers pass an empty string. When there is nothing
// to split, the whole text becomes the option and _value is left untouched.
bool splitOptionAndValue(const std::string& _string, std::string& _option, std::string& _value) {
  std::vector<std::string> pieces;
  splitString(pieces, _string, "=");
  if (pieces.size() < 2) {
    _option = _string;
    return false;
  }
  _option = pieces.front();
  for (std::size_t piece = 1; piece < pieces.size(); ++piece) _value += pieces[piece];
  return true;
}

std::string formatString(const std::string& _string, unsigned int _width, unsigned int _indent) {
  // Leaves the text unwrapped when no room remains. Past this point room is at least 1, without
  // which the subtraction could wrap around or nextLine() would never advance.
  if (_indent >= _width) return _string;
  const unsigned int room = _width - _indent;
  const std::string indentation(_indent, ' ');
  std::list<std::string> lines;
  std::string::size_type pos = 0;
  while (pos < _string.length()) {
    const std::string line = nextLine(_string, room, pos);
    // Blank lines are dropped, so empty lines in a description do not appear in the output.
    if (!line.empty()) lines.push_back(indentation + line);
  }
  return joinLines(lines);
}

namespace {

// Reports no error: text that does not start with a number reads as 0, and "12abc" reads as 12.
unsigned int readDecimal(const std::string& _text) {
  return static_cast<unsigned int>(std::strtol(_text.c_str(), nullptr, 10));
}

// A range that would append more numbers than this is refused, so that an
// option value such as "0-4294967295" cannot make the process allocate
// gigabytes.
const unsigned int kMaxRangeLength = 1u << 20;

unsigned int rangeLength(unsigned int _first, unsigned int _last) {
  const unsigned int span = _last < _first ? _first - _last : _last - _first;
  // For 0 to the largest unsigned value, adding 1 would wrap to 0 and slip under the limit, so the
  // span itself is returned.
  return span == std::numeric_limits<unsigned int>::max() ? span : span + 1;
}

// Appends _first to _last inclusive, stepping towards _last.
void appendRange(unsigned int _first, unsigned int _last, std::vector<unsigned int>& _expanded) {
  const bool descending = _last < _first;
  // The end test comes after the append and before the step, so equal bounds give one number, and
  // a range that ends at 0 or at the largest value stops without wrapping.
  for (unsigned int number = _first;; descending ? --number : ++number) {
    _expanded.push_back(number);
    if (number == _last) return;
  }
}

}  // namespace

// Appends to _expanded without clearing it: "1-3,7" adds 1, 2, 3 and 7, and "3-1" adds 3, 2 and 1.
// On false, the numbers from earlier pieces remain, so "1-3,4-5-6" fails with 1, 2 and 3 already
// added.
bool expandRangeStringToUInt(const std::string& _string, std::vector<unsigned int>& _expanded) {
  std::list<std::string> pieces;
  splitString(pieces, _string, ",");
  for (const std::string& piece : pieces) {
    if (piece.find('-') == std::string::npos) {
      _expanded.push_back(readDecimal(piece));
      continue;
    }
    std::list<std::string> bounds;
    splitString(bounds, piece, "-");
    if (bounds.size() != 2) return false;
    const unsigned int first = readDecimal(bounds.front());
    const unsigned int last = readDecimal(bounds.back());
    // Checked before anything of this range is appended, so a refused range costs no memory.
    if (rangeLength(first, last) > kMaxRangeLength) return false;
    appendRange(first, last, _expanded);
  }
  return true;
}

}  // namespace CommandLineProcessing
