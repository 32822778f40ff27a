#include "request_reader.h"

#include <algorithm>

namespace dorvanelight {

bool RequestReader::unfinishedLineTooLong() const {
  return pending_.size() > kMaxLine + 1 || (pending_.size() > kMaxLine && pending_.back() != '\r');
}

bool RequestReader::hasRequest() const {
  return pending_.find('\n') != std::string::npos || unfinishedLineTooLong();
}

size_t RequestReader::completeLines() const {
  return static_cast<size_t>(std::count(pending_.begin(), pending_.end(), '\n'));
}

RequestReader::Next RequestReader::next(std::string& line) {
  const size_t end = pending_.find('\n');
  if (end == std::string::npos) return unfinishedLineTooLong() ? Next::TOO_LONG : Next::NONE;
  size_t length = end;
  if (length > 0 && pending_[length - 1] == '\r') --length;
  if (length > kMaxLine) return Next::TOO_LONG;
  line.assign(pending_, 0, length);
  pending_.erase(0, end + 1);
  return Next::LINE;
}

}  // namespace dorvanelight
