// ypath over POSIX stat, unlink and rename.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "yos/ypath.h"

namespace ypath {

Info stat(const std::string& path) {
  struct stat status {};
  Info info;
  // Any failure returns the defaults, MISSING with size 0, so appendLines counts a file just
  // renamed away from zero.
  if (::stat(path.c_str(), &status) != 0) return info;
  if (!S_ISREG(status.st_mode)) {
    info.kind = Kind::OTHER;
    return info;
  }
  info.kind = Kind::REGULAR;
  info.size = static_cast<uint64_t>(status.st_size);
  return info;
}

// unlink refuses directories, where std::remove would delete an empty one.
bool removeFile(const std::string& path) { return unlink(path.c_str()) == 0; }

bool rename(const std::string& from, const std::string& to) {
  // Without std:: the call would convert back to strings and recurse endlessly.
  return std::rename(from.c_str(), to.c_str()) == 0;
}

}  // namespace ypath
