#include "ylog/ylog_file.h"

#include <algorithm>
#include <utility>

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

// Appends lines [begin, end) with one open and one write, or, when the write
// falls short, line by line, so that each line that fits is kept whole.
// False, with nothing written, when the file could not be opened for want of
// a descriptor.
bool appendWholeLines(const std::string& path, const std::vector<Line>& lines, size_t begin,
                      size_t end) {
  if (begin == end) return true;
  YFile file;
  if (!file.openRegular(path.c_str(), "ab")) return !file.openRanShort();
  std::string chunk;
  for (size_t i = begin; i < end; ++i) chunk += lines[i].text;
  if (file.appendWhole(chunk)) return true;
  for (size_t i = begin; i < end; ++i) file.appendWhole(std::string(lines[i].text));
  return true;
}

}  // namespace

size_t appendLines(const std::string& path, const std::vector<Line>& lines) {
  const ypath::Info info = ypath::stat(path);
  if (info.kind == ypath::Kind::OTHER) return lines.size();
  uint64_t size = info.size;  // with the pending lines
  size_t pending = 0;         // the first line not appended yet
  for (size_t i = 0; i < lines.size(); ++i) {
    const Line& line = lines[i];
    // Wraps above any file size when the line is longer than the limit (and
    // for the limit 0), so that such a file is not rotated.
    const uint64_t threshold = line.limit - line.text.size();
    if (size > threshold) {
      if (!appendWholeLines(path, lines, pending, i)) return pending;
      pending = i;
      rotateFile(path);
      size = ypath::stat(path).size;
    }
    size += line.text.size();
  }
  return appendWholeLines(path, lines, pending, lines.size()) ? lines.size() : pending;
}

Backlog::File* Backlog::find(const std::string& path) {
  for (File& file : files) {
    if (file.path == path) return &file;
  }
  return nullptr;
}

void Backlog::append(const std::string& path, const std::vector<Line>& lines) {
  File* file = find(path);
  const size_t done = file != nullptr ? 0 : appendLines(path, lines);
  for (size_t i = done; i < lines.size(); ++i) {
    if (heldLines >= bound) {
      ++lost;
      continue;
    }
    if (file == nullptr) file = &files.emplace_back(File{path, {}});
    file->lines.push_back(Held{std::string(lines[i].text), lines[i].limit});
    ++heldLines;
  }
}

void Backlog::retry() {
  for (File& file : files) {
    std::vector<Line> lines;
    lines.reserve(file.lines.size());
    for (const Held& held : file.lines) lines.push_back(Line{held.text, held.limit});
    const size_t done = appendLines(file.path, lines);
    file.lines.erase(file.lines.begin(), file.lines.begin() + static_cast<std::ptrdiff_t>(done));
    heldLines -= done;
  }
  files.erase(std::remove_if(files.begin(), files.end(),
                             [](const File& file) { return file.lines.empty(); }),
              files.end());
}

uint64_t Backlog::takeLost() { return std::exchange(lost, 0); }

}  // namespace ylogfile
