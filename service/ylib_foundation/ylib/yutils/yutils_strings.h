// String helpers of ylib (header-only): printf-style formatting into a
// string, decimal reading with a fallback, splitting, case conversion and
// zero-padded number texts. All are pure functions, safe on any thread.
#pragma once

#include <cctype>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "yutils/yconsole.h"

namespace yutils {

// Formats through a 512-byte stack buffer. A result of 1 to 511 characters
// is returned whole; an empty result, a formatting error or a text that
// would not fit prints "Failed to format" on the console and gives "".
inline std::string toStringFormat(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
inline std::string toStringFormat(const char* fmt, ...) {
  char buffer[512];
  va_list args;
  va_start(args, fmt);
  const int length = std::vsnprintf(buffer, sizeof(buffer), fmt, args);
  va_end(args);
  if (length < 1 || length >= static_cast<int>(sizeof(buffer))) {
    YCONSOLE_ERR("Failed to format");
    return std::string();
  }
  return std::string(buffer, static_cast<size_t>(length));
}

// Reads a signed decimal number after optional leading white space, as
// sscanf("%d") does; gives dValue when no number can be read. A number
// outside the int range saturates to INT_MIN or INT_MAX.
inline int stringToInt(const std::string& str, int dValue) {
  const char* begin = str.c_str();
  char* end = nullptr;
  const long value = std::strtol(begin, &end, 10);
  if (end == begin) return dValue;
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

// The pieces of s between occurrences of delim, in order; empty pieces are
// left out, so an empty text gives no piece.
inline std::vector<std::string> split(const std::string& s, char delim) {
  std::vector<std::string> pieces;
  size_t start = 0;
  while (start <= s.size()) {
    size_t end = s.find(delim, start);
    if (end == std::string::npos) end = s.size();
    if (end > start) pieces.emplace_back(s, start, end - start);
    start = end + 1;
  }
  return pieces;
}

// A copy of str with every character passed through toupper.
inline std::string uppercase(std::string str) {
  for (char& c : str) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return str;
}

// A copy of str with every character passed through tolower.
inline std::string lowercase(std::string str) {
  for (char& c : str) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return str;
}

// The digits of value, decimal or (hexadecimal true) lower-case hexadecimal,
// with '0' put in front until there are at least minDigits of them:
// uint64ToString(1234, false, 8) is "00001234"; longer numbers stay whole.
inline std::string uint64ToString(uint64_t value, bool hexadecimal, unsigned minDigits) {
  static const char kDigits[] = "0123456789abcdef";
  const unsigned base = hexadecimal ? 16 : 10;
  char reversed[64];
  unsigned n = 0;
  do {
    reversed[n++] = kDigits[value % base];
    value /= base;
  } while (value != 0);
  std::string text;
  text.reserve(n > minDigits ? n : minDigits);
  if (minDigits > n) text.append(minDigits - n, '0');
  while (n > 0) text.push_back(reversed[--n]);
  return text;
}

}  // namespace yutils
