// The journal's priority prefix. When a process runs under the service
// manager with standard output or standard error connected to the journal,
// the manager names that stream in JOURNAL_STREAM ("<device>:<inode>"), and
// the journal reads a leading "<N>" of each line as the line's priority.
// Everything else (a terminal, a pipe, a file) gets no prefix, so the
// console bytes stay as they are. Any thread may call it.
#pragma once

namespace yjournal {

enum Priority { CRIT = 2, ERR = 3, WARNING = 4, NOTICE = 5, INFO = 6, DEBUG = 7 };

// "<p>" when fd is the journal's stream (JOURNAL_STREAM names its device and
// inode), else "".
const char* prefix(int fd, Priority priority);

}  // namespace yjournal
