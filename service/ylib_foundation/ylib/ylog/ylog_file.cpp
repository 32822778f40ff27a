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

}  // namespace

void appendLine(const std::string& path, const std::string& line, uint64_t limit) {
  const ypath::Info info = ypath::stat(path);
  if (info.kind == ypath::Kind::OTHER) return;
  // Wraps above any file size when the line is longer than the limit (and
  // for the limit 0), so that such a file is not rotated.
  const uint64_t threshold = limit - line.size();
  if (info.size > threshold) rotateFile(path);
  YFile file;
  if (file.openRegular(path.c_str(), "ab")) file.appendWhole(line);
}

}  // namespace ylogfile
