// Console diagnostics of ylib, which bypass the log: one line on standard
// output, flushed at once, as "[ERR]\t<file>:<function>():<line> - <text>\r\n"
// (or "[WARN]\t..."), where <file> is the base name of the calling source.
// On the journal's stream each line starts with its priority ("<3>" for
// "[ERR]", "<4>" for "[WARN]"), which the journal takes off again.
#pragma once

#include <cstdio>

#include "yjournal/yjournal.h"

namespace yutils {

// Base name of a source path, usable in constant expressions.
constexpr const char* sourceBaseName(const char* path) {
  const char* base = path;
  for (const char* p = path; *p != '\0'; ++p) {
    if (*p == '/') base = p + 1;
  }
  return base;
}

}  // namespace yutils

#define YCONSOLE_LINE_(priority, tag, fmt, ...)                                                   \
  do {                                                                                            \
    std::printf("%s" tag "\t%s:%s():%d - " fmt "\r\n",                                            \
                ::yjournal::prefix(fileno(stdout), priority), ::yutils::sourceBaseName(__FILE__), \
                __func__, __LINE__, ##__VA_ARGS__);                                               \
    std::fflush(stdout);                                                                          \
  } while (0)

#define YCONSOLE_ERR(fmt, ...) YCONSOLE_LINE_(::yjournal::ERR, "[ERR]", fmt, ##__VA_ARGS__)
#define YCONSOLE_WARN(fmt, ...) YCONSOLE_LINE_(::yjournal::WARNING, "[WARN]", fmt, ##__VA_ARGS__)
