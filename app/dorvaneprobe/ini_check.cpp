#include "app/dorvaneprobe/ini_check.h"

#include <ini.h>
#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>

#include "app/common/dorvaneservice.h"

namespace {

const Setting* settingFor(const char* key) {
  for (const Setting& setting : kSettings) {
    if (strcasecmp(setting.key, key) == 0) return &setting;
  }
  return nullptr;
}

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

// A known key of section "default": its value as the daemon's reader joins
// it (every further value of the key appended after a line feed) and the line
// of its first appearance.
struct KeyValue {
  std::string value;
  int line = 0;
};

// Walks the text once with inih, as the daemon's reader does, and notes what
// happens line by line. inih calls read() once per line (or per piece of a
// line longer than its buffer) and handle() for each value of the line it
// has just read.
class IniWalk {
 public:
  explicit IniWalk(const std::string& content)
      : next_(content.c_str()), left_(std::strlen(content.c_str())) {}

  // Runs inih over the text; the findings about lines and keys.
  void run() {
    ini_stop_on_first_error = 1;
    const int stopped = ini_parse_stream(&IniWalk::read, this, &IniWalk::handle, this);
    if (stopped > 0) {
      findings_.push_back({pieceLines_[static_cast<size_t>(stopped) - 1],
                           "malformed line: reading stops here, every key after it takes its "
                           "default"});
    }
    if (values_.empty()) {
      findings_.push_back({0, "no setting in section [default]: every setting takes its default"});
    }
  }

  const std::map<const Setting*, KeyValue>& values() const { return values_; }
  std::vector<IniFinding>& findings() { return findings_; }

 private:
  // Copies the next line, or as much of it as fits, as inih's own string
  // reader does.
  static char* read(char* buffer, int size, void* self) {
    IniWalk& walk = *static_cast<IniWalk*>(self);
    if (walk.left_ == 0 || size < 2) return nullptr;
    const char* start = walk.next_;
    char* out = buffer;
    while (size > 1 && walk.left_ != 0) {
      const char c = *walk.next_++;
      --walk.left_;
      *out++ = c;
      if (c == '\n') break;
      --size;
    }
    *out = '\0';
    walk.startPiece(start, out[-1] == '\n');
    return buffer;
  }

  static int handle(void* self, const char* section, const char* key, const char* value) {
    static_cast<IniWalk*>(self)->note(section, key, value);
    return 1;
  }

  void startPiece(const char* start, bool endsLine) {
    const bool lineStart = pieceEndedLine_;
    pieceLines_.push_back(line_);
    if (endsLine) ++line_;
    pieceEndedLine_ = endsLine;
    indented_ = lineStart && (*start == ' ' || *start == '\t');
    if (lineStart && *start == '[') previousKey_.clear();
  }

  void note(const char* section, const char* key, const char* value) {
    const int line = pieceLines_.back();
    const bool continued = indented_ && strcasecmp(previousKey_.c_str(), key) == 0;
    previousKey_ = key;
    if (strcasecmp(section, kIniSection) != 0) {
      if (!continued) {
        findings_.push_back({line, "key " + quoted(key) + " outside section [default]: ignored"});
      }
      return;
    }
    const Setting* setting = settingFor(key);
    if (setting == nullptr) {
      if (!continued) {
        findings_.push_back(
            {line, "unknown key " + quoted(key) + " in section [default]: ignored"});
      }
      return;
    }
    KeyValue& known = values_[setting];
    if (known.line == 0) {
      known.line = line;
    } else if (continued) {
      findings_.push_back({line, "indented line: continues the value of " + quoted(setting->key) +
                                     " on line " + std::to_string(known.line) + ", sets no key"});
    } else {
      findings_.push_back({line, quoted(setting->key) + " again: the value on line " +
                                     std::to_string(known.line) + " counts"});
    }
    if (!known.value.empty()) known.value += "\n";
    known.value += value;
  }

  const char* next_;
  size_t left_;
  int line_ = 1;
  bool pieceEndedLine_ = true;
  bool indented_ = false;
  std::string previousKey_;
  std::vector<int> pieceLines_;  // the line of each piece read, in order
  std::map<const Setting*, KeyValue> values_;
  std::vector<IniFinding> findings_;
};

// What is wrong with the number the daemon reads from a value, if anything:
// no number at all, text after it, or more than 32 bits.
void checkNumber(const Setting& setting, const KeyValue& known, int32_t used,
                 std::vector<IniFinding>& findings) {
  const std::string firstLine = known.value.substr(0, known.value.find('\n'));
  const std::string shown = quoted(setting.key) + " = " + quoted(firstLine);
  const char* text = known.value.c_str();
  char* end = nullptr;
  errno = 0;
  const long number = std::strtol(text, &end, 0);
  if (end == text) {
    findings.push_back({known.line, shown + " is not a number: the default " +
                                        std::to_string(kvo::kDefaultServerConfig.*setting.field) +
                                        " applies"});
    return;
  }
  if (errno == ERANGE || number < INT32_MIN || number > INT32_MAX) {
    findings.push_back(
        {known.line, shown + " does not fit in 32 bits: the daemon uses " + std::to_string(used)});
  }
  const size_t rest = static_cast<size_t>(end - text);
  if (rest < known.value.size() && known.value[rest] != '\n') {
    findings.push_back({known.line, shown + ": only its leading number counts"});
  }
}

// The daemon's reader takes the text up to its first NUL byte only.
void checkNul(const std::string& content, std::vector<IniFinding>& findings) {
  const size_t nul = content.find('\0');
  if (nul == std::string::npos) return;
  const size_t lineEnd = content.rfind('\n', nul);
  const size_t lineStart = lineEnd == std::string::npos ? 0 : lineEnd + 1;
  const auto line = 1 + std::count(content.data(), content.data() + lineStart, '\n');
  findings.push_back({static_cast<int>(line), "NUL byte at column " +
                                                  std::to_string(nul - lineStart + 1) +
                                                  ": reading stops here, every key after it "
                                                  "takes its default"});
}

}  // namespace

IniReport checkIni(const std::string& content) {
  IniReport report{settingsFromIni(content), {}};
  IniWalk walk(content);
  walk.run();
  std::vector<IniFinding>& findings = walk.findings();
  checkNul(content, findings);
  for (const Setting& setting : kSettings) {
    const int32_t used = report.settings.*setting.field;
    const auto known = walk.values().find(&setting);
    const int line = known == walk.values().end() ? 0 : known->second.line;
    if (line != 0) checkNumber(setting, known->second, used, findings);
    if (used < setting.lowest || used > setting.highest) {
      findings.push_back({line, quoted(setting.key) + " = " + std::to_string(used) +
                                    " is outside the range " + std::to_string(setting.lowest) +
                                    ".." + std::to_string(setting.highest) +
                                    " the server accepts: the start fails"});
    }
  }
  // Line by line; what concerns the whole file comes last.
  const auto order = [](const IniFinding& f) { return f.line > 0 ? f.line : INT32_MAX; };
  std::stable_sort(findings.begin(), findings.end(),
                   [&](const IniFinding& a, const IniFinding& b) { return order(a) < order(b); });
  report.findings = std::move(findings);
  return report;
}

std::string formatIniReport(const IniReport& report, const std::string& path) {
  std::string text;
  for (const Setting& setting : kSettings) {
    text +=
        std::string(setting.key) + " = " + std::to_string(report.settings.*setting.field) + "\n";
  }
  for (const IniFinding& finding : report.findings) {
    text += path + (finding.line > 0 ? ":" + std::to_string(finding.line) : std::string()) + ": " +
            finding.text + "\n";
  }
  return text;
}
