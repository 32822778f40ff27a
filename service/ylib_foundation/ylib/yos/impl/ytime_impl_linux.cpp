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

// Writes value as exactly `digits` decimal digits; value < 10^digits.
static char* putDigits(char* out, unsigned value, int digits) {
  for (int i = digits - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  return out + digits;
}

static char* putField(char* out, int value, char separator) {
  out = putDigits(out, static_cast<unsigned>(value), 2);
  *out = separator;
  return out + 1;
}

// Every writer of the log takes this text, so four-digit years are written
// digit by digit (the same bytes as strftime and "%06d", at a fraction of
// the cost); other years go through strftime.
std::string get_formated_time() {
  const timeval tv = wallClockNow();
  struct tm local {};
  localtime_r(&tv.tv_sec, &local);
  const int year = local.tm_year + 1900;
  if (year < 1000 || year > 9999) {
    char date[26];
    std::strftime(date, sizeof(date), "%Y:%m:%d %H:%M:%S", &local);
    return yutils::toStringFormat("%s.%06d", date, static_cast<int>(tv.tv_usec));
  }
  char text[26];  // "YYYY:MM:DD hh:mm:ss.uuuuuu"
  char* out = putDigits(text, static_cast<unsigned>(year), 4);
  *out++ = ':';
  out = putField(out, local.tm_mon + 1, ':');
  out = putField(out, local.tm_mday, ' ');
  out = putField(out, local.tm_hour, ':');
  out = putField(out, local.tm_min, ':');
  out = putField(out, local.tm_sec, '.');
  out = putDigits(out, static_cast<unsigned>(tv.tv_usec), 6);
  return std::string(text, static_cast<size_t>(out - text));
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
