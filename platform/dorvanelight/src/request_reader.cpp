#include "request_reader.h"

#include <algorithm>

namespace dorvanelight {

bool RequestReader::unfinishedLineTooLong() const {
  // 4097 bytes ending in "\r" may still be a full 4096-byte line whose "\n" has yet to arrive.
  return pending_.size() > kMaxLine + 1 || (pending_.size() > kMaxLine && pending_.back() != '\r');
}

bool RequestReader::hasRequest() const {
  return pending_.find('\n') != std::string::npos || unfinishedLineTooLong();
}

size_t RequestReader::completeLines() const {
  return static_cast<size_t>(std::count(pending_.begin(), pending_.end(), '\n'));
}

// The lines taken leave the buffer with one erase, however many they are.
RequestReader::Next RequestReader::takeLines(std::vector<std::string>& lines, size_t max) {
  size_t start = 0;
  size_t taken = 0;
  bool tooLong = false;
  while (taken < max) {
    const size_t end = pending_.find('\n', start);
    if (end == std::string::npos) {
      tooLong = unfinishedLineTooLong();
      break;
    }
    size_t length = end - start;
    if (length > 0 && pending_[end - 1] == '\r') --length;
    if (length > kMaxLine) {
      tooLong = true;
      break;
    }
    lines.emplace_back(pending_, start, length);
    ++taken;
    start = end + 1;
  }
  pending_.erase(0, start);
  if (taken > 0) return Next::LINE;
  return tooLong ? Next::TOO_LONG : Next::NONE;
}

}  // namespace dorvanelight
