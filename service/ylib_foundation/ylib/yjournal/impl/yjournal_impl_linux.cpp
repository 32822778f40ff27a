// The journal's stream is recognised by the device and inode the service
// manager puts in JOURNAL_STREAM; both are read afresh on every call, so a
// descriptor redirected after start-up is judged by what it is now.
#include "yjournal/yjournal.h"

#include <sys/stat.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>

namespace yjournal {

namespace {

// Whether fd is the stream named by JOURNAL_STREAM.
bool isJournalStream(int fd) {
  // The environment is set before the process starts and nothing changes it.
  const char* named = std::getenv("JOURNAL_STREAM");  // NOLINT(concurrency-mt-unsafe)
  if (named == nullptr || *named == '\0') return false;
  uintmax_t device = 0;
  uintmax_t inode = 0;
  if (std::sscanf(named, "%" SCNuMAX ":%" SCNuMAX, &device, &inode) != 2) return false;
  struct stat info {};
  if (fstat(fd, &info) != 0) return false;
  return static_cast<uintmax_t>(info.st_dev) == device &&
         static_cast<uintmax_t>(info.st_ino) == inode;
}

const char* priorityText(Priority priority) {
  switch (priority) {
    case CRIT:
      return "<2>";
    case ERR:
      return "<3>";
    case WARNING:
      return "<4>";
    case NOTICE:
      return "<5>";
    case INFO:
      return "<6>";
    case DEBUG:
      return "<7>";
  }
  return "<6>";
}

}  // namespace

const char* prefix(int fd, Priority priority) {
  return isJournalStream(fd) ? priorityText(priority) : "";
}

}  // namespace yjournal
