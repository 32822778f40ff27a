// The file side of the log: appending lines to one log file, rotating the
// file into "<path>.bkp" first whenever a line would carry it past its
// limit. Everything goes by path and no handle stays open after a call, so a
// file that someone else moves or deletes is created anew by the next flush.
// The log's flush calls it, one flush at a time. The rotation as operators
// see it is in docs/operator.md, "Log files and rotation".
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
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

// What the log's flush could not write yet, file by file and in order: lines
// whose file could not be opened for want of a descriptor, and counts of
// lines lost, each of which goes out as one notice line in the place of the
// lost ones. A file's backlog goes before any later line for that file. At
// most `bound` lines are held in all; a line beyond that is counted lost.
// Owned by the log, used by one flush at a time.
class Backlog {
 public:
  // The notice line for count lost lines, in the tag format tagfmt.
  using Notice = std::function<std::string(uint64_t count, uint32_t tagfmt)>;

  explicit Backlog(size_t bound) : bound(bound) {}

  bool empty() const { return files.empty(); }
  // Whether anything waits for path; its new lines then go behind it.
  bool holds(const std::string& path) const;
  // Keeps a copy of line for path, or counts it lost (a notice in tagfmt).
  void hold(const std::string& path, const Line& line, uint32_t tagfmt);
  // Counts count lines lost for path, after what path holds.
  void countLost(const std::string& path, uint64_t count, uint64_t limit, uint32_t tagfmt);
  // Appends what each file holds, the counts as notices; keeps what still
  // cannot be written.
  void retry(const Notice& notice);

 private:
  struct Item {
    std::string text;  // a held line; empty for a count
    uint64_t limit;
    uint64_t lost;  // a count of lost lines when not 0
    uint32_t tagfmt;
  };
  struct File {
    std::string path;
    std::vector<Item> items;
  };

  File& fileFor(const std::string& path);

  std::vector<File> files;
  size_t heldLines = 0;
  const size_t bound;
};

}  // namespace ylogfile
