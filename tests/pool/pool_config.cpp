/*
 * Keeps a sample HAProxy configuration as a list of lines and writes a changed copy of it for a
 * test. The constructor stores every line unaltered and, on the same pass, picks out the backend's
 * name, check timing and ports. forTest walks the stored lines again and replaces just what the
 * test must own. Both passes carry the last section keyword along, since a line's meaning can
 * depend on the section it stands in.
 */
#include "pool_config.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace pooltest {

namespace {

std::vector<std::string> wordsOf(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// A section starts with its keyword at the start of a line.
bool startsSection(const std::string& line) {
  // An indented line belongs to the section above it, and a comment at the margin does not end
  // that section.
  return !line.empty() && line[0] != '#' && line[0] != ' ' && line[0] != '\t';
}

// An HAProxy time: a number with "ms", "s" or "m"; a bare number is in ms.
std::chrono::milliseconds durationOf(const std::string& text) {
  // strtol leaves unit at the first character after the digits: "2s" gives value 2 and suffix "s",
  // so 2000 ms, while "500" leaves an empty suffix and falls through to milliseconds.
  char* unit = nullptr;
  const long value = std::strtol(text.c_str(), &unit, 10);
  const std::string suffix(unit);
  if (suffix == "s") return std::chrono::seconds(value);
  if (suffix == "m") return std::chrono::minutes(value);
  return std::chrono::milliseconds(value);
}

// The port after the last ':' of an address ("192.0.2.11:51000", ":31000").
int portOfAddress(const std::string& address) {
  // Without a colon there is no port to read, and the result is 0.
  const size_t colon = address.rfind(':');
  return colon == std::string::npos ? 0 : std::atoi(address.c_str() + colon + 1);
}

// Moves one word at a time, not in pairs, so a word without a value cannot shift the ones after
// it. For "default-server inter 2s fall 3", inter becomes 2000 ms, "2s" matches no key, and fall
// becomes 3. A key that is absent leaves its field as it was.
void readTiming(const std::vector<std::string>& words, CheckTiming& timing) {
  for (size_t i = 1; i + 1 < words.size(); ++i) {
    const std::string& key = words[i];
    const std::string& value = words[i + 1];
    if (key == "inter") timing.inter = durationOf(value);
    if (key == "fastinter") timing.fastinter = durationOf(value);
    if (key == "downinter") timing.downinter = durationOf(value);
    if (key == "fall") timing.fall = std::atoi(value.c_str());
    if (key == "rise") timing.rise = std::atoi(value.c_str());
    if (key == "maxconn") timing.maxconn = std::atoi(value.c_str());
  }
}

}  // namespace

PoolConfig::PoolConfig(const std::string& samplePath) {
  std::ifstream in(samplePath);
  std::string section;
  for (std::string line; std::getline(in, line);) {
    lines_.push_back(line);
    const std::vector<std::string> words = wordsOf(line);
    // A blank line is already stored for forTest, but has no words[0] for the tests below.
    if (words.empty()) continue;
    // Must come before the tests below, so that a "backend" line counts as part of the section it
    // opens.
    if (startsSection(line)) section = words[0];
    if (section == "backend" && words[0] == "backend" && words.size() > 1) backend_ = words[1];
    if (section == "backend" && words[0] == "default-server") readTiming(words, timing_);
    if (section == "frontend" && words[0] == "bind" && words.size() > 1)
      frontendPort_ = portOfAddress(words[1]);
    if (section == "backend" && words[0] == "server" && words.size() > 2)
      serverPorts_.push_back(portOfAddress(words[2]));
  }
}

std::string PoolConfig::forTest(int frontendPort, const std::vector<PoolServer>& servers,
                                const std::string& statsSocket) const {
  std::string out = "global\n    stats socket " + statsSocket + " mode 600 level admin\n";
  std::string section;
  bool serversWritten = false;
  for (const std::string& line : lines_) {
    const std::vector<std::string> words = wordsOf(line);
    if (!words.empty() && startsSection(line)) section = words[0];
    // Drops the sample's own global section up to the next section keyword, because one was
    // written above.
    if (section == "global") continue;
    const std::string keyword = words.empty() ? "" : words[0];
    if (keyword == "bind") {
      out += "    bind 127.0.0.1:" + std::to_string(frontendPort) + "\n";
    } else if (keyword == "server") {
      // The first server line is replaced by all the given servers, and later ones write nothing.
      // Three sample lines and two given servers thus yield two lines.
      for (size_t i = 0; !serversWritten && i < servers.size(); ++i)
        out += "    server " + servers[i].name + " 127.0.0.1:" + std::to_string(servers[i].port) +
               " check\n";
      serversWritten = true;
    } else {
      out += line + "\n";
    }
  }
  return out;
}

}  // namespace pooltest
