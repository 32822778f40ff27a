// RequestReader: splits the bytes a client sends into request lines. "\n" ends
// a line and a "\r" before it is dropped; a line longer than kMaxLine bytes is
// reported as soon as that is certain, so the buffer stays bounded. One reader
// belongs to one connection and to whichever thread holds that connection.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace dorvanelight {

class RequestReader {
 public:
  static constexpr size_t kMaxLine = 4096;

  enum class Next { LINE, NONE, TOO_LONG };

  void append(const char* data, size_t size) { pending_.append(data, size); }
  // True when takeLines would give LINE or TOO_LONG.
  bool hasRequest() const;
  // The complete lines held, not taken yet.
  size_t completeLines() const;
  // LINE: the oldest complete lines, at most max of them, are moved to the
  // end of lines; a line too long after them stays for the next call. NONE:
  // no complete line yet. TOO_LONG: the oldest line exceeds kMaxLine; the
  // reader is then spent.
  Next takeLines(std::vector<std::string>& lines, size_t max);

 private:
  // Without its "\n" yet, the line already is too long once it holds more
  // than kMaxLine bytes that cannot all be a final "\r".
  bool unfinishedLineTooLong() const;

  std::string pending_;
};

}  // namespace dorvanelight
