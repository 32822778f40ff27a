// YLogConfig: the log's rule table. A rule sends the messages of one topic
// and level to the console ("[STDOUT]") and/or to size-limited log files,
// with one tag format. The table is filled from a rule text (a file or the
// built-in YLOG_DEFAULT_CONFIG); the format is described in the operator
// reference (docs/operator.md). No lock: the owner keeps readers away while
// the table is loaded or changed.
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

  YLogConfig() = default;
  // A copy indexes its own rules.
  YLogConfig(const YLogConfig& other);
  YLogConfig& operator=(const YLogConfig& other);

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

  // The rule (topic, level), or nullptr. One probe of a hash index kept
  // beside the table; inline, so that a writer's filter costs next to
  // nothing (for a literal topic the hash folds to a constant).
  const Entry* findEntry(std::string_view topic, uint32_t level) const {
    if (index.empty()) return nullptr;
    const size_t slot = keyHash(topic, level) & (index.size() - 1);
    if (index[slot] == nullptr) return nullptr;
    return probeFrom(slot, topic, level);
  }

  // The rules in key order (topic, then level).
  const Tree& entries() const { return configTree; }

 private:
  uint32_t parseLevel(std::string slevel);
  uint32_t parseTagFmt(std::string stagfmt);
  std::vector<size_t> parseSize(std::vector<std::string> sizes);

  // The hash of a key: every byte of the topic, taken eight at a time (the
  // last word overlapping the one before), mixed with its length and the
  // level, so that similar topic names spread over the index as well as
  // different ones.
  static size_t keyHash(std::string_view topic, uint32_t level) {
    constexpr uint64_t kMix = 0x9E3779B97F4A7C15u;
    const char* bytes = topic.data();
    const size_t n = topic.size();
    uint64_t hash = (n * kMix) ^ level;
    if (n < 8) {
      uint64_t word = 0;
      for (size_t i = 0; i < n; ++i) word = (word << 8) | static_cast<unsigned char>(bytes[i]);
      hash = (hash ^ word) * kMix;
    } else {
      for (size_t i = 0; i + 8 < n; i += 8) hash = (hash ^ load64(bytes + i)) * kMix;
      hash = (hash ^ load64(bytes + n - 8)) * kMix;
    }
    return static_cast<size_t>(hash ^ (hash >> 32));
  }
  static uint64_t load64(const char* bytes) {
    uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
  }
  // The rule of the key, looking from an index slot on to the next empty one.
  const Entry* probeFrom(size_t slot, std::string_view topic, uint32_t level) const;
  // Keeps the index in step with the table: indexNode after a key was
  // added, reindex (a rebuild) after one was removed.
  void indexNode(const Tree::value_type& node);
  void reindex();
  void placeInIndex(const Tree::value_type& node);

  Tree configTree;
  // Open addressing over the table's nodes (stable while they exist); its
  // size is a power of two, at least four times the number of rules.
  std::vector<const Tree::value_type*> index;
};
