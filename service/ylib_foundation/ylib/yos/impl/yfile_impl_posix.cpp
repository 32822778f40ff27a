// YFile over a C standard-I/O stream.
#include <sys/stat.h>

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

YFile::YFile() : file(nullptr) {}

YFile::~YFile() { close(); }

// A stream still open is closed first, so that it is not leaked.
bool YFile::open(const char* path, const char* mode) {
  close();
  file = std::fopen(path, mode);
  return file != nullptr;
}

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
