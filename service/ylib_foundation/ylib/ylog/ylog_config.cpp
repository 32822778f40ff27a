#include "ylog/ylog_config.h"

#include <algorithm>
#include <cstdio>

#include "yos/yfile.h"
#include "yutils/yutils_strings.h"

namespace {

constexpr size_t kMaxSizePiece = 9;

// Removes every space and horizontal tab, in place.
void removeBlanks(std::string& text) {
  text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\t'; }),
             text.end());
}

bool isIgnoredLine(const std::string& line) {
  return line[0] == '\0' || line[0] == YLogConfig::comment || line.size() <= YLogConfig::minsize;
}

// The unit multiplier: the first of K, M, G that occurs anywhere decides.
uint64_t unitMultiplier(const std::string& unit) {
  const std::string upper = yutils::uppercase(unit);
  if (upper.find('K') != std::string::npos) return 1000u;
  if (upper.find('M') != std::string::npos) return 1000000u;
  if (upper.find('G') != std::string::npos) return 1000000000u;
  return 1u;
}

// One size per file: a longer list is cut, a shorter one repeats its last
// value. A list without any size gives each file the size 0 (never rotated).
void fitSizesToFiles(std::vector<size_t>& sizes, size_t nfiles) {
  const size_t fill = sizes.empty() ? 0 : sizes.back();
  sizes.resize(nfiles, fill);
}

}  // namespace

void YLogConfig::addEntry(Entry& e) { configTree.insert_or_assign(Key(e.topic, e.level), e); }

void YLogConfig::removeEntry(std::string topic, uint32_t level) {
  configTree.erase(Key(std::move(topic), level));
}

void YLogConfig::removeAll() { configTree.clear(); }

bool YLogConfig::hasEntry(std::string topic, uint32_t level) {
  return configTree.count(Key(std::move(topic), level)) != 0;
}

// NOLINTNEXTLINE(performance-unnecessary-value-param): the public signature takes copies
bool YLogConfig::hasFile(std::string topic, uint32_t level, std::string file) {
  const auto found = configTree.find(Key(std::move(topic), level));
  return found != configTree.end() && namesFile(found->second, file);
}

bool YLogConfig::namesFile(const Entry& rule, std::string_view file) {
  return std::find(rule.files.begin(), rule.files.end(), file) != rule.files.end();
}

YLogConfig::Entry& YLogConfig::getEntry(std::string topic, uint32_t level) {
  return configTree.try_emplace(Key(std::move(topic), level)).first->second;
}

bool YLogConfig::isWritableFile(std::string& file) { return file != console; }

int YLogConfig::loadFromString(std::string& str) {
  removeBlanks(str);
  int result = EMPTY;
  for (const std::string& line : yutils::split(str, '\n')) {
    if (isIgnoredLine(line)) continue;
    const std::vector<std::string> fields = yutils::split(line, separator);
    if (fields.size() != nbfields) {
      result |= MALFORMED;
      continue;
    }
    Entry entry;
    entry.topic = fields[0];
    entry.level = parseLevel(fields[1]);
    entry.tagfmt = parseTagFmt(fields[2]);
    entry.files = yutils::split(fields[3], cat);
    if (!parseSize(yutils::split(fields[4], cat), entry.sizes)) {
      result |= MALFORMED;
      continue;
    }
    fitSizesToFiles(entry.sizes, entry.files.size());
    addEntry(entry);
  }
  if (!configTree.empty()) result |= OK;
  return result;
}

// A file that cannot be opened, that is not a regular file (a FIFO, which
// would block the open, a device, a directory), or whose content cannot be
// read whole counts as not found: the table is left untouched.
int YLogConfig::loadFromFile(std::string& filename) {
  YFile file;
  if (!file.openRegular(filename.c_str(), "r")) return FILE_NOT_FOUND;
  std::vector<uint8_t> content;
  if (!file.read(content)) return FILE_NOT_FOUND;
  std::string text(content.begin(), content.end());
  return loadFromString(text);
}

uint32_t YLogConfig::parseLevel(const std::string& slevel) {
  static const struct {
    const char* name;
    Level level;
  } kLevels[] = {{"INFO", INFO},     {"DEBUG", DEBUG},       {"WARN", WARN},
                 {"NOTICE", NOTICE}, {"CRITICAL", CRITICAL}, {"TRACE", TRACE}};
  for (const auto& known : kLevels) {
    if (slevel == known.name) return known.level;
  }
  return NONE;
}

uint32_t YLogConfig::parseTagFmt(const std::string& stagfmt) {
  if (stagfmt == "SIMPLE") return SIMPLE;
  if (stagfmt == "FULL") return FULL;
  return SIMPLE_TS;
}

// A negative number makes the whole list bad (false): as a byte count it
// would wrap to a limit above any file size.
bool YLogConfig::parseSize(const std::vector<std::string>& sizes, std::vector<size_t>& bytes) {
  bytes.clear();
  bytes.reserve(sizes.size());
  for (const std::string& piece : sizes) {
    if (piece.size() > kMaxSizePiece) {
      bytes.push_back(0);
      continue;
    }
    int number = 0;
    char unit[10] = "";
    if (std::sscanf(piece.c_str(), "%d%9s", &number, unit) < 1) number = 0;
    if (number < 0) return false;
    const int64_t value = static_cast<int64_t>(number) * static_cast<int64_t>(unitMultiplier(unit));
    bytes.push_back(static_cast<size_t>(value));
  }
  return true;
}

// The table is ordered by topic, then level, so each topic's slots arrive
// one after the other and already in level order.
YLogRules::YLogRules(const YLogConfig::Tree& tree) {
  keyed.reserve(tree.size());
  for (const auto& entry : tree) {
    keyed.push_back(Keyed{entry.first.first, entry.first.second, entry.second});
  }
  size_t capacity = 2;
  while (capacity < 2 * keyed.size()) capacity *= 2;
  slots.resize(capacity);
  mask = capacity - 1;
  for (const Keyed& rule : keyed) {
    const uint64_t hash = keyHash(rule.topic, rule.level);
    summary[hash >> 61] |= uint64_t{1} << ((hash >> 55) & 63);
    size_t i = hash & mask;
    while (slots[i].keyed != nullptr) i = (i + 1) & mask;
    slots[i] = Slot{hash, &rule};
  }
}
