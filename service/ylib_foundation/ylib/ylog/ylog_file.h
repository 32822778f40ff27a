// The file side of the log: appending lines to one log file, rotating the
// file into "<path>.bkp" first whenever a line would carry it past its
// limit. Everything goes by path and no handle stays open after a call, so a
// file that someone else moves or deletes is created anew by the next flush.
// The log's flush calls it, one flush at a time. The rotation as operators
// see it is in docs/operator.md, "Log files and rotation".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ylogfile {

// One line to append, with the size limit its rule gives this file.
struct Line {
  std::string_view text;
  uint64_t limit;
};

// Appends lines, in order, to the log file at path, creating the file when
// it is missing. When the file is larger than a line's limit minus the
// line's length, it is first renamed to "<path>.bkp" (replacing the old
// backup) and that line starts a new file; when the rename fails (the backup
// is a directory, say) the file is kept and the lines appended to it. A
// limit of 0, or one shorter than the line, never rotates. The lines are
// lost for this file only when path is not a regular file (a FIFO, a device,
// a directory: never opened, so nothing waits) or cannot be opened. The
// lines between two rotations go out in one write; when that falls short (a
// full disk) it is taken back and they go one by one, so the file holds
// whole lines only. The file's size is followed in memory during the call.
void appendLines(const std::string& path, const std::vector<Line>& lines);

}  // namespace ylogfile
