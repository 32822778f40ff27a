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
#include <cstring>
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
//
// A lookup hashes (topic, level) in a few word operations (for a literal
// topic the compiler folds the hash to a constant), tests one bit of a
// 512-bit summary of the rules' hashes, which turns most messages without a
// rule away, and only then probes an open-addressing table and compares the
// topic and level.
class YLogRules {
 public:
  YLogRules() : YLogRules(YLogConfig::Tree()) {}  // no rules
  explicit YLogRules(const YLogConfig::Tree& tree);
  YLogRules(const YLogRules&) = delete;  // slots point into keyed
  YLogRules& operator=(const YLogRules&) = delete;

  // The rule stored under exactly (topic, level), or nullptr.
  const YLogConfig::Entry* find(std::string_view topic, uint32_t level) const {
    const uint64_t hash = keyHash(topic, level);
    return mayHold(hash) ? find(hash, topic, level) : nullptr;
  }
  // Whether a rule may be stored under a key of this hash: false for most
  // keys without a rule, true for every key with one.
  bool mayHold(uint64_t hash) const {
    return ((summary[hash >> 61] >> ((hash >> 55) & 63)) & 1) != 0;
  }
  // The same lookup, with the key's hash already made.
  const YLogConfig::Entry* find(uint64_t hash, std::string_view topic, uint32_t level) const {
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
      const Slot& slot = slots[i];
      if (slot.keyed == nullptr) return nullptr;
      if (slot.hash == hash && slot.keyed->level == level && slot.keyed->topic == topic) {
        return &slot.keyed->rule;
      }
    }
  }

  // The hash of a key: the topic's bytes in 8-byte words (a shorter rest in
  // one word), its length and the level, mixed so that every bit counts.
  static uint64_t keyHash(std::string_view topic, uint32_t level) {
    const char* bytes = topic.data();
    const size_t n = topic.size();
    uint64_t hash = (n ^ (static_cast<uint64_t>(level) << 32)) * kMultiplier;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) hash = mixIn(hash, load(bytes + i, 8));
    if (i < n) hash = mixIn(hash, n >= 8 ? load(bytes + n - 8, 8) : shortWord(bytes, n));
    hash ^= hash >> 33;
    hash *= 0xc4ceb9fe1a85ec53u;
    return hash ^ (hash >> 33);
  }

 private:
  static constexpr uint64_t kMultiplier = 0x9e3779b97f4a7c15u;

  struct Keyed {
    std::string topic;
    uint32_t level;
    YLogConfig::Entry rule;
  };
  struct Slot {
    uint64_t hash = 0;
    const Keyed* keyed = nullptr;  // nullptr: empty, ends a probe
  };

  static uint64_t mixIn(uint64_t hash, uint64_t word) {
    hash = (hash ^ word) * kMultiplier;
    return hash ^ (hash >> 29);
  }
  // The first n bytes (8, 4 or 1) as one word.
  static uint64_t load(const char* bytes, size_t n) {
    if (n == 8) {
      uint64_t word;
      std::memcpy(&word, bytes, 8);
      return word;
    }
    if (n == 4) {
      uint32_t word;
      std::memcpy(&word, bytes, 4);
      return word;
    }
    return static_cast<unsigned char>(bytes[0]);
  }
  // 1 to 7 bytes: two overlapping halves of four, or three single bytes.
  static uint64_t shortWord(const char* bytes, size_t n) {
    if (n >= 4) return load(bytes, 4) | (load(bytes + n - 4, 4) << 32);
    return load(bytes, 1) | (load(bytes + n / 2, 1) << 8) | (load(bytes + n - 1, 1) << 16);
  }

  uint64_t summary[8] = {};  // bit (hash >> 55) & 63 of word hash >> 61, for each rule
  size_t mask = 0;           // slots.size() - 1, a power of two less one
  std::vector<Slot> slots;   // at least half of them empty
  std::vector<Keyed> keyed;  // the rules, in key order
};
