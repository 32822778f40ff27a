// YFile over a C standard-I/O stream.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "yos/yfile.h"

// Size of a regular file, read from the file system after a flush (so
// bytes still buffered in the stream count), leaving the position at the
// start. Any other stream (a directory, a pipe, a device) gives false: it has
// no size to read, and its seek position can be huge.
static bool regularFileSize(os_file_t file, size_t* size) {
  struct stat info {};
  if (std::fflush(file) != 0 || fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode))
    return false;
  if (std::fseek(file, 0, SEEK_SET) != 0) return false;
  *size = static_cast<size_t>(info.st_size);
  return true;
}

// open() flags of an fopen mode: "r", "w" or "a", then any of "b" and "+";
// -1 for any other mode.
static int openFlags(const char* mode) {
  int flags = 0;
  switch (mode[0]) {
    case 'r':
      flags = O_RDONLY;
      break;
    case 'w':
      flags = O_WRONLY | O_CREAT | O_TRUNC;
      break;
    case 'a':
      flags = O_WRONLY | O_CREAT | O_APPEND;
      break;
    default:
      return -1;
  }
  if (std::strchr(mode, '+') != nullptr) flags = (flags & ~O_ACCMODE) | O_RDWR;
  return flags;
}

// Opens a descriptor without waiting for anything (O_NONBLOCK), and keeps it
// only when it is a regular file, for which O_NONBLOCK changes nothing; -1
// otherwise.
// ranShort tells whether open() failed for want of a descriptor or of
// kernel memory.
static os_fd_t openRegularFd(const char* path, int flags, bool* ranShort) {
  const os_fd_t fd = ::open(path, flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) {
    *ranShort = errno == EMFILE || errno == ENFILE || errno == ENOMEM;
    return -1;
  }
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Writes all n bytes, resuming after interruptions and partial writes;
// false at the first error (a full disk, say).
static bool writeFully(os_fd_t fd, const char* data, size_t n) {
  while (n > 0) {
    const ssize_t written = ::write(fd, data, n);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data += written;
    n -= static_cast<size_t>(written);
  }
  return true;
}

YFile::YFile() : file(nullptr), ranShort(false) {}

YFile::~YFile() { close(); }

// A stream still open is closed first, so that it is not leaked.
bool YFile::open(const char* path, const char* mode) {
  close();
  file = std::fopen(path, mode);
  return file != nullptr;
}

bool YFile::openRegular(const char* path, const char* mode) {
  close();
  ranShort = false;
  const int flags = openFlags(mode);
  const os_fd_t fd = flags < 0 ? -1 : openRegularFd(path, flags, &ranShort);
  if (fd < 0) return false;
  file = fdopen(fd, mode);
  if (file != nullptr) return true;
  ranShort = true;  // the stream's memory
  ::close(fd);
  return false;
}

bool YFile::openRanShort() const { return ranShort; }

bool YFile::close() {
  if (file == nullptr) return false;
  const bool closed = std::fclose(file) == 0;
  file = nullptr;
  return closed;
}

bool YFile::write(uint8_t* data, size_t n) {
  if (file == nullptr) return false;
  if (n == 0) return true;
  return std::fwrite(data, 1, n, file) == n;
}

bool YFile::write(std::vector<uint8_t>& data) { return write(data.data(), data.size()); }

bool YFile::write(std::vector<char>& data) {
  return write(reinterpret_cast<uint8_t*>(data.data()), data.size());
}

bool YFile::write(const std::string& data) {
  return write(reinterpret_cast<uint8_t*>(const_cast<char*>(data.data())), data.size());
}

// Writes past the stream's buffer (flushed first), straight to the end of
// the file, so that a short write is known at once and can be taken back.
// The stream needs no new position: it uses the descriptor's.
bool YFile::appendWhole(const std::string& data) {
  if (file == nullptr || std::fflush(file) != 0) return false;
  const os_fd_t fd = fileno(file);
  const off_t before = lseek(fd, 0, SEEK_END);
  if (before < 0) return false;
  if (writeFully(fd, data.data(), data.size())) return true;
  // Nothing more can be done when the cut fails too.
  [[maybe_unused]] const int cut = ftruncate(fd, before);
  return false;
}

bool YFile::read(std::vector<uint8_t>& data, size_t n) {
  if (file == nullptr) return false;
  data.resize(n);
  if (n == 0) return true;
  return std::fread(data.data(), 1, n, file) == n;
}

// On a short read data keeps only the bytes that were read, so that a caller
// ignoring the result never sees bytes that are not in the file.
bool YFile::read(std::vector<uint8_t>& data) {
  if (file == nullptr) return false;
  size_t size = 0;
  if (!regularFileSize(file, &size)) {
    data.clear();
    return false;
  }
  data.resize(size);
  const size_t got = size == 0 ? 0 : std::fread(data.data(), 1, size, file);
  data.resize(got);
  return got == size;
}

std::vector<uint8_t> YFile::read() {
  std::vector<uint8_t> data;
  read(data);
  return data;
}

size_t YFile::getSize() {
  size_t size = 0;
  if (file == nullptr || !regularFileSize(file, &size)) return 0;
  return size;
}

void YFile::rewind() {
  if (file != nullptr) std::rewind(file);
}

os_fd_t YFile::getFd() { return file == nullptr ? -1 : fileno(file); }
