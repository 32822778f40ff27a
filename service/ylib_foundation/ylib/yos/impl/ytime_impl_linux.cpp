// Clocks of ylib on Linux: CLOCK_MONOTONIC for ytime::, gettimeofday with the
// re-entrant break-downs for the wall-clock functions of utils::.
#include <sys/time.h>

#include "yos/ytime.h"
#include "yutils/yutils_strings.h"

namespace ytime {

static timespec monotonicNow() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts;
}

uint64_t getTimeNs() {
  const timespec ts = monotonicNow();
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

uint64_t getTimeUs() {
  const timespec ts = monotonicNow();
  return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

uint64_t getTimeMs() { return toMs(monotonicNow()); }

uint64_t getTimeNsISR() { return getTimeNs(); }
uint64_t getTimeUsISR() { return getTimeUs(); }
uint64_t getTimeMsISR() { return getTimeMs(); }

}  // namespace ytime

namespace utils {

static timeval wallClockNow() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  return tv;
}

double get_time_ms() { return static_cast<double>(ytime::getTimeMs()); }

uint64_t get_time_us() { return ytime::getTimeUs(); }

std::string get_formated_time() {
  const timeval tv = wallClockNow();
  struct tm local {};
  localtime_r(&tv.tv_sec, &local);
  char date[26];
  std::strftime(date, sizeof(date), "%Y:%m:%d %H:%M:%S", &local);
  return yutils::toStringFormat("%s.%06d", date, static_cast<int>(tv.tv_usec));
}

uint64_t get_epoch_time() { return static_cast<uint64_t>(wallClockNow().tv_sec); }

YTimestamp make_timestamp(const struct tm& broken_down, long usec) {
  YTimestamp ts{};
  ts.year = static_cast<uint16_t>(broken_down.tm_year + 1900);
  ts.month = static_cast<uint16_t>(broken_down.tm_mon + 1);
  ts.day = static_cast<uint16_t>(broken_down.tm_mday);
  ts.hour = static_cast<uint16_t>(broken_down.tm_hour);
  ts.min = static_cast<uint16_t>(broken_down.tm_min);
  ts.sec = static_cast<uint16_t>(broken_down.tm_sec);
  ts.msec = static_cast<uint16_t>(usec / 1000);
  ts.pad = 0;
  return ts;
}

YTimestamp get_timestamp() {
  const timeval tv = wallClockNow();
  struct tm local {};
  localtime_r(&tv.tv_sec, &local);
  return make_timestamp(local, tv.tv_usec);
}

YTimestamp get_utc_timestamp() {
  const timeval tv = wallClockNow();
  struct tm utc {};
  gmtime_r(&tv.tv_sec, &utc);
  return make_timestamp(utc, tv.tv_usec);
}

}  // namespace utils
