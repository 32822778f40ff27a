// The file side of the log: appending one line to one log file, rotating the
// file into "<path>.bkp" first when the line would carry it past its limit.
// Everything goes by path and no handle stays open between two lines, so a
// file that someone else moves or deletes is created anew by the next line.
// The log's flush calls it, one flush at a time. The rotation as operators
// see it is in docs/operator.md, "Log files and rotation".
#pragma once

#include <cstdint>
#include <string>

namespace ylogfile {

// Appends line to the log file at path, creating the file when it is
// missing. When the file is larger than limit minus the line's length, it is
// first renamed to "<path>.bkp" (replacing the old backup) and the line
// starts a new file; when the rename fails (the backup is a directory, say)
// the file is kept and the line appended to it. A limit of 0, or one shorter
// than the line, never rotates. The line is lost for this file only when
// path is not a regular file (a FIFO, a device, a directory: never opened,
// so nothing waits) or cannot be opened; a short write (a full disk) is
// taken back, so the file holds whole lines only.
void appendLine(const std::string& path, const std::string& line, uint64_t limit);

}  // namespace ylogfile
