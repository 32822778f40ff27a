// RequestReader: splits the bytes a client sends into request lines. "\n" ends
// a line and a "\r" before it is dropped; a line longer than kMaxLine bytes is
// reported as soon as that is certain, so the buffer stays bounded. One reader
// belongs to one connection and to whichever thread holds that connection.
#pragma once

#include <cstddef>
#include <string>

namespace dorvanelight {

class RequestReader {
 public:
  static constexpr size_t kMaxLine = 4096;

  enum class Next { LINE, NONE, TOO_LONG };

  void append(const char* data, size_t size) { pending_.append(data, size); }
  // True when next() would give LINE or TOO_LONG.
  bool hasRequest() const;
  // The complete lines held, not taken by next() yet.
  size_t completeLines() const;
  // LINE: the oldest complete line is moved into line. NONE: no complete line
  // yet. TOO_LONG: the oldest line exceeds kMaxLine; the reader is then spent.
  Next next(std::string& line);

 private:
  // Without its "\n" yet, the line already is too long once it holds more
  // than kMaxLine bytes that cannot all be a final "\r".
  bool unfinishedLineTooLong() const;

  std::string pending_;
};

}  // namespace dorvanelight
