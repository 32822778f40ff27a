// YLogConfig: the log's rule table. A rule sends the messages of one topic
// and level to the console ("[STDOUT]") and/or to size-limited log files,
// with one tag format. The table is filled from a rule text (a file or the
// built-in YLOG_DEFAULT_CONFIG); the format is described in the operator
// reference (docs/operator.md). No lock: the owner keeps readers away while
// the table is loaded or changed. YLogRules, below, is the frozen copy of a
// table that the log hands to its writers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The built-in rule text (res/logger.str, embedded by the build).
extern const char YLOG_DEFAULT_CONFIG[];

class YLogConfig {
 public:
  enum Level : uint32_t {
    NONE = 0,
    INFO = 1,
    DEBUG = 2,
    WARN = 4,
    NOTICE = 8,
    CRITICAL = 16,
    TRACE = 32
  };
  enum Tag : uint32_t { SIMPLE = 1, SIMPLE_TS = 2, FULL = 3 };
  // Bits of a load result.
  enum State : int { EMPTY = 0, MALFORMED = 1, FILE_NOT_FOUND = 2, OK = 4 };

  // One rule; sizes[i] is the byte limit of files[i] (0: never rotated).
  struct Entry {
    std::string topic;
    uint32_t level = 0;
    uint32_t tagfmt = 0;
    std::vector<std::string> files;
    std::vector<size_t> sizes;
  };

  using Key = std::pair<std::string, uint32_t>;  // (topic, level)
  using Tree = std::map<Key, Entry>;

  static constexpr char comment = '#';
  static constexpr char separator = ';';
  static constexpr char cat = ',';
  static constexpr size_t minsize = 6;
  static constexpr size_t nbfields = 5;
  // The file name that stands for the console.
  static constexpr const char* console = "[STDOUT]";

  // Stores a copy of e under (e.topic, e.level), replacing any rule there.
  void addEntry(Entry& e);
  void removeEntry(std::string topic, uint32_t level);
  void removeAll();
  bool hasEntry(std::string topic, uint32_t level);
  // Whether the rule (topic, level) exists and names exactly this file.
  bool hasFile(std::string topic, uint32_t level, std::string file);
  // The rule (topic, level); an empty rule is inserted when there is none.
  Entry& getEntry(std::string topic, uint32_t level);
  // False for "[STDOUT]", true for every other name.
  bool isWritableFile(std::string& file);
  // Whether one of the rule's files is exactly file.
  static bool namesFile(const Entry& rule, std::string_view file);

  // Parses a rule text into the table (merging) and returns State bits.
  // str comes back with all its spaces and tabs removed.
  int loadFromString(std::string& str);
  // Reads the file and loads it; FILE_NOT_FOUND when it cannot be opened.
  int loadFromFile(std::string& filename);

  // The rules in key order (topic, then level).
  const Tree& entries() const { return configTree; }

 private:
  uint32_t parseLevel(const std::string& slevel);
  uint32_t parseTagFmt(const std::string& stagfmt);
  // The byte count of each size piece, in order; false for a negative size.
  bool parseSize(const std::vector<std::string>& sizes, std::vector<size_t>& bytes);

  Tree configTree;
};

// YLogRules: an immutable snapshot of a rule table, the form in which a
// log's writers see its rules. The log builds a new snapshot whenever its
// rules change, publishes it by one pointer and keeps every snapshot until
// it is destroyed, since queued lines point at rules inside them. Being
// immutable, it is read by any thread without a lock.
class YLogRules {
 public:
  YLogRules() = default;  // no rules
  explicit YLogRules(const YLogConfig::Tree& tree);

  // The rule stored under exactly (topic, level), or nullptr.
  const YLogConfig::Entry* find(std::string_view topic, uint32_t level) const {
    const auto found = topics.find(topic);
    if (found == topics.end()) return nullptr;
    for (const Slot& slot : found->second) {
      if (slot.first == level) return &slot.second;
    }
    return nullptr;
  }

 private:
  using Slot = std::pair<uint32_t, YLogConfig::Entry>;  // (level, rule)
  // Orders topics by length, then bytes: a lookup compares lengths and
  // reads the bytes only of topics just as long as the one it looks for.
  struct ShorterFirst {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const {
      return a.size() != b.size() ? a.size() < b.size() : a < b;
    }
  };
  // Each topic with one slot per level that has a rule, in level order.
  std::map<std::string, std::vector<Slot>, ShorterFirst> topics;
};
