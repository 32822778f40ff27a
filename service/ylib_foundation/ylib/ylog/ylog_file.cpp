#include "ylog/ylog_file.h"

#include "yos/yfile.h"
#include "yos/ypath.h"

namespace ylogfile {

namespace {

const char kBackupSuffix[] = ".bkp";

// A rename costs the same whatever the file's size and holds none of its
// content in memory. The old backup goes first: a rename over it would make
// some file systems (ext4) write the file's data out before renaming, which
// costs more than the rest of a line. A directory in the backup's place is
// not removed, and the rename then fails: the file is kept as it is.
void rotateFile(const std::string& path) {
  const std::string backup = path + kBackupSuffix;
  ypath::removeFile(backup);
  ypath::rename(path, backup);
}

// Appends the lines with one open and one write, or, when the write falls
// short, line by line, so that each line that fits is kept whole.
void appendWholeLines(const std::string& path, const std::vector<std::string_view>& lines) {
  if (lines.empty()) return;
  YFile file;
  if (!file.openRegular(path.c_str(), "ab")) return;
  std::string chunk;
  for (const std::string_view line : lines) chunk += line;
  if (file.appendWhole(chunk)) return;
  for (const std::string_view line : lines) file.appendWhole(std::string(line));
}

}  // namespace

void appendLines(const std::string& path, const std::vector<Line>& lines) {
  const ypath::Info info = ypath::stat(path);
  if (info.kind == ypath::Kind::OTHER) return;
  uint64_t size = info.size;  // with the pending lines
  std::vector<std::string_view> pending;
  for (const Line& line : lines) {
    // Wraps above any file size when the line is longer than the limit (and
    // for the limit 0), so that such a file is not rotated.
    const uint64_t threshold = line.limit - line.text.size();
    if (size > threshold) {
      appendWholeLines(path, pending);
      pending.clear();
      rotateFile(path);
      size = ypath::stat(path).size;
    }
    pending.push_back(line.text);
    size += line.text.size();
  }
  appendWholeLines(path, pending);
}

}  // namespace ylogfile
