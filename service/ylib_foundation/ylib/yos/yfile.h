// YFile owns one C standard-I/O stream, with whole-buffer reads and writes
// that report success as a bool. The holder closes the stream with close()
// or by destroying the object. On a closed object every operation does
// nothing and fails (getSize() gives 0, read() an empty vector). One thread
// at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "yarch/impl/hw_os_linux.h"
#include "yutils/ynoncopyable.h"

class YFile : public YNoncopyable {
 public:
  YFile();
  ~YFile();  // closes the stream if one is open

  // Opens path with an fopen mode ("r", "rb", "wb", "ab", ...); true if it
  // opened. A stream that is still open is closed first.
  bool open(const char* path, const char* mode);
  // As open(), for a regular file only, and without ever waiting: a FIFO,
  // a device or a directory is left unopened (false), where open() could
  // block on it for good (a FIFO without a writer, say).
  bool openRegular(const char* path, const char* mode);
  // Whether the last openRegular() failed for want of a descriptor or of
  // memory, so that a later try may well succeed.
  bool openRanShort() const;
  // Closes the stream; true if the close succeeded, false when none was open.
  bool close();

  // Write all bytes at the current position; true if all were written.
  bool write(uint8_t* data, size_t n);
  bool write(std::vector<uint8_t>& data);
  bool write(std::vector<char>& data);
  bool write(const std::string& data);
  // Appends all of data at the end of the file, or nothing: after a short
  // write (a full disk) the file is cut back to its size before, so it never
  // holds part of data. True if all of it was written.
  bool appendWhole(const std::string& data);

  // Resizes data to n (new bytes zero) and reads n bytes; true if all were read.
  bool read(std::vector<uint8_t>& data, size_t n);
  // Reads the whole file into data; true if every byte was read (after a
  // short read data holds the bytes that were read). A stream that is not a
  // regular file (a directory, say) has no size to read: data is emptied and
  // the result is false.
  bool read(std::vector<uint8_t>& data);
  // The whole file, as read(data); the success flag is dropped.
  std::vector<uint8_t> read();

  // Size in bytes (flush, fstat, then back to the start of the file); 0
  // when closed or when the stream is not a regular file.
  size_t getSize();
  // Moves to the start of the file.
  void rewind();
  // Descriptor of the open stream, -1 when closed.
  os_fd_t getFd();

 private:
  os_file_t file;
  bool ranShort;
};
