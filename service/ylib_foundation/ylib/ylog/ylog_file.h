// The file side of the log: appending lines to one log file, rotating the
// file into "<path>.bkp" first whenever a line would carry it past its
// limit. Everything goes by path and no handle stays open after a call, so a
// file that someone else moves or deletes is created anew by the next flush.
// The log's flush calls it, one flush at a time. The rotation as operators
// see it is in docs/operator.md, "Log files and rotation".
#pragma once

#include <cstddef>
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
// Returns how many lines, from the first, were dealt with (written or lost);
// the others were not written because the file could not be opened for want
// of a descriptor, and may be tried again later.
size_t appendLines(const std::string& path, const std::vector<Line>& lines);

// What the log's flush could not write yet: lines whose file could not be
// opened for want of a descriptor, file by file and in order. A file's
// backlog goes before any later line for that file. At most `bound` lines
// are held in all; a line beyond that is given up and counted. Owned by the
// log, used by one flush at a time.
class Backlog {
 public:
  explicit Backlog(size_t bound) : bound(bound) {}

  bool empty() const { return files.empty(); }
  // Appends lines to path, or holds them behind what already waits for it;
  // what cannot be written now waits too.
  void append(const std::string& path, const std::vector<Line>& lines);
  // Appends what each file holds; keeps what still cannot be written.
  void retry();
  // The lines given up since the last call (one for each file a line was
  // meant for); the count starts again at 0.
  uint64_t takeLost();

 private:
  struct Held {
    std::string text;
    uint64_t limit;
  };
  struct File {
    std::string path;
    std::vector<Held> lines;
  };

  File* find(const std::string& path);

  std::vector<File> files;
  size_t heldLines = 0;
  uint64_t lost = 0;
  const size_t bound;
};

}  // namespace ylogfile
