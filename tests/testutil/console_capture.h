// Helpers for tests of ylib's console diagnostics ("[ERR]\t<file>:<function>():
// <line> - <text>\r\n"): capture what a call prints on standard output, and
// mask the source line numbers so that expected lines stay readable.
#pragma once

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <utility>

namespace testutil {

// Everything printed on standard output (by any thread) while fn runs.
template <typename Fn>
std::string captureStdout(Fn&& fn) {
  testing::internal::CaptureStdout();
  std::forward<Fn>(fn)();
  return testing::internal::GetCapturedStdout();
}

// text with every positive source line of a diagnostic prefix ("():17 - ")
// replaced by "<line>"; a zero or missing line number is left as it is, so
// that the comparison with the expected text fails.
inline std::string maskDiagnosticLines(const std::string& text) {
  static const std::regex kLine(R"(\(\):[1-9][0-9]* - )");
  return std::regex_replace(text, kLine, "():<line> - ");
}

}  // namespace testutil
