// ArgvParser turns a program's argument vector into option values and plain
// arguments, and builds the usage text and the parse error messages from the
// option definitions. It owns all its containers; strings are copied in and
// out. One thread at a time: build, define, parse once, then query.
#pragma once

#include <list>
#include <map>
#include <string>
#include <vector>

namespace CommandLineProcessing {

class ArgvParser {
 public:
  // Attribute flags of an option, combined with bitwise or.
  typedef int OptionAttributes;
  enum {
    NoOptionAttribute = 0,    // optional option without a value (a flag)
    OptionRequiresValue = 1,  // the option takes a value
    OptionRequired = 2        // parse() fails when the option is absent
  };

  // The one result code of a parse; never a combination.
  typedef int ParserResults;
  enum {
    NoParserError = 0,
    ParserUnknownOption = 1,
    ParserMissingValue = 2,
    ParserOptionAfterArgument = 4,
    ParserMalformedMultipleShortOption = 8,
    ParserRequiredOptionMissing = 22,
    ParserHelpRequested = 50
  };

  typedef std::map<std::string, unsigned int> String2KeyMap;  // label -> key, byte order
  typedef std::map<unsigned int, OptionAttributes> Key2AttributeMap;
  typedef std::map<unsigned int, std::string> Key2StringMap;
  typedef std::vector<std::string> ArgumentContainer;

  ArgvParser();
  ~ArgvParser();

  // Defines an option with the label _name (one character: typed as -x,
  // longer: typed as --name). False, with a message on standard error, when
  // the label exists already or is a single digit.
  bool defineOption(const std::string& _name, const std::string& _descr = std::string(),
                    OptionAttributes _attrs = NoOptionAttribute);
  // Adds the label _alternative to the option labelled _original. False, with
  // a message, when _original is undefined or _alternative is a single digit
  // or defined already.
  bool defineOptionAlternative(const std::string& _original, const std::string& _alternative);
  // Defines the help option with a short and a long label. False, with a
  // message, when either label is defined already; nothing is defined then.
  bool setHelpOption(const std::string& _shortname, const std::string& _longname,
                     const std::string& _descr = std::string());

  bool isDefinedOption(const std::string& _name) const;
  // True when the label is defined and parse() met its option.
  bool foundOption(const std::string& _name) const;
  // The value parse() recorded for the label's option (empty for a flag). For
  // an undefined or unmet option: a message on standard error and "".
  std::string optionValue(const std::string& _option) const;

  // Parses the vector once; element 0 (the program name) is skipped. An error
  // or the help option ends the parse at once; what was recorded before stays.
  // Meant for one vector per parser (see reset()).
  ParserResults parse(int _argc, char** _argv);
  // The same for a vector of constant strings, as main(int, const char**) has.
  ParserResults parse(int _argc, const char* const* _argv);

  // Plain (non-option) arguments in command-line order.
  unsigned int arguments() const;
  // Argument _id counting from 0; out of range: a message and "".
  std::string argument(unsigned int _id) const;
  const ArgumentContainer& allArguments() const;

  // After a failed parse: the offending option text.
  const std::string& errorOption() const;

  // Back to the freshly constructed state, definitions included.
  void reset();

  void setIntroductoryDescription(const std::string& _descr);
  // Adds (or replaces) a program return code listed by usageDescription().
  void addErrorCode(int _code, const std::string& _descr);

  // The help text: introduction, options and return codes, wrapped at _width.
  std::string usageDescription(unsigned int _width = 80) const;
  // A one-line message for a result of parse() naming the offending option;
  // the help text for ParserHelpRequested, "" for NoParserError.
  std::string parseErrorDescription(ParserResults _error_code) const;

 private:
  // The label's key, or -1 when the label is not defined.
  int optionKey(const std::string& _name) const;
  // Every label of the option _key, in byte order.
  std::list<std::string> getAllOptionAlternatives(unsigned int _key) const;

  bool isHelpKey(unsigned int _key) const;
  bool requiresValue(unsigned int _key) const;
  // Reads the value of a value option from the element after _i, advancing _i.
  bool takeNextValue(int _argc, const char* const* _argv, int& _i, std::string& _value) const;
  // The step of every option met: look _label up, stop at the help option,
  // take an empty value from the next element when the option needs one and
  // _may_take_next allows it, then record the value.
  ParserResults acceptOption(const std::string& _label, std::string _value, bool _may_take_next,
                             int _argc, const char* const* _argv, int& _i);
  ParserResults parseLongOption(const std::string& _text, int _argc, const char* const* _argv,
                                int& _i);
  ParserResults parseShortOption(const std::string& _rest, int _argc, const char* const* _argv,
                                 int& _i);
  ParserResults parseShortGroup(const std::string& _group, int _argc, const char* const* _argv,
                                int& _i);
  ParserResults checkRequiredOptions();
  // The labels of _key typed as on a command line ("-p", "--port"), each
  // followed by _label_suffix, separated by ", ".
  std::string typedLabels(unsigned int _key, const std::string& _label_suffix) const;

  unsigned int max_key;
  String2KeyMap option2key;
  Key2AttributeMap option2attribute;
  Key2StringMap option2descr;
  Key2StringMap option2value;
  std::map<int, std::string> errorcode2descr;
  ArgumentContainer argument_container;
  std::string intro_description;
  unsigned int help_option;
  std::string error_option;
};

// True for '0' to '9' only.
bool isDigit(const char& _char);
// True for an option text: at least 2 characters, starting with '-', not
// exactly "--", and no digit as second character ("-5" is a plain argument).
bool isValidOptionString(const std::string& _string);
// True for at least 4 characters starting with "--" ("--a" is a short group).
bool isValidLongOptionString(const std::string& _string);
// _str without leading and trailing " \a\b\f\n\r\t\v".
std::string trimmedString(const std::string& _str);

// Appends to _container the maximal non-empty runs of _in that contain none
// of the characters of _delimiters. Runs of delimiters count as one.
template <typename Container>
void splitString(Container& _container, const std::string& _in,
                 const char* const _delimiters = " \t\n") {
  std::string::size_type start = _in.find_first_not_of(_delimiters);
  while (start != std::string::npos) {
    const std::string::size_type end = _in.find_first_of(_delimiters, start);
    if (end == std::string::npos) {
      _container.push_back(_in.substr(start));
      return;
    }
    _container.push_back(_in.substr(start, end - start));
    start = _in.find_first_not_of(_delimiters, end);
  }
}

// Splits _string at "=": with two or more pieces, _option becomes the first
// and the others are appended to _value without separator; true. Otherwise
// _option becomes _string unchanged, _value is left alone; false.
bool splitOptionAndValue(const std::string& _string, std::string& _option, std::string& _value);
// Wraps _string into lines of at most _width characters, each indented by
// _indent spaces; joined by "\n" without a final one. Empty lines are dropped.
// _indent >= _width returns _string unchanged.
std::string formatString(const std::string& _string, unsigned int _width, unsigned int _indent);
// Appends the numbers of a range text such as "1-5,7" (descending for "5-1")
// to _expanded. False at the first piece with other than two "-"-separated
// parts, or whose range holds more than 2^20 numbers; the numbers appended
// before stay.
bool expandRangeStringToUInt(const std::string& _string, std::vector<unsigned int>& _expanded);

}  // namespace CommandLineProcessing
