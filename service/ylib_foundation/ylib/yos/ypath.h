// Operations on file-system paths that never open the file they name: what
// a path is and how large, removing and renaming. Symbolic links are
// followed when a path is looked at, not when it is renamed. No shared
// state: callable from any thread.
#pragma once

#include <cstdint>
#include <string>

namespace ypath {

enum class Kind {
  MISSING,  // nothing there, or not reachable (no permission on the way)
  REGULAR,  // a regular file
  OTHER,    // a directory, FIFO, device or socket
};

struct Info {
  Kind kind = Kind::MISSING;
  uint64_t size = 0;  // bytes of a regular file, 0 otherwise
};

// What path names now.
Info stat(const std::string& path);

// Removes the file, link, FIFO or device node at path, never a directory;
// false when nothing was removed.
bool removeFile(const std::string& path);

// Renames from to to in one step, replacing a file or link already at to;
// false when that cannot be done (to is a directory, the directory of either
// is not writable, they are on different file systems), and nothing moved.
bool rename(const std::string& from, const std::string& to);

}  // namespace ypath
