// Clocks of ylib on Linux: CLOCK_MONOTONIC for ytime::, gettimeofday with the
// re-entrant break-downs for the wall-clock functions of utils::.
#include <sys/time.h>

#include <algorithm>
#include <cstring>

#include "yos/ytime.h"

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

// Writes the date and time of broken_down and the point before the
// microseconds, "YYYY:MM:DD hh:mm:ss."; returns its length. Every line of
// the log takes this text, so four-digit years are written digit by digit
// (the same bytes as strftime, at a fraction of the cost); other years go
// through strftime.
static size_t putSecondText(const struct tm& broken_down, char* out) {
  const int year = broken_down.tm_year + 1900;
  char* end = out;
  if (year < 1000 || year > 9999) {
    char date[26];
    const size_t n = std::strftime(date, sizeof(date), "%Y:%m:%d %H:%M:%S", &broken_down);
    end = std::copy(date, date + n, end);
  } else {
    end = putDigits(end, static_cast<unsigned>(year), 4);
    *end++ = ':';
    end = putField(end, broken_down.tm_mon + 1, ':');
    end = putField(end, broken_down.tm_mday, ' ');
    end = putField(end, broken_down.tm_hour, ':');
    end = putField(end, broken_down.tm_min, ':');
    end = putDigits(end, static_cast<unsigned>(broken_down.tm_sec), 2);
  }
  *end++ = '.';
  return static_cast<size_t>(end - out);
}

size_t put_time_text(const struct tm& broken_down, long usec, char* out) {
  const size_t n = putSecondText(broken_down, out);
  return static_cast<size_t>(putDigits(out + n, static_cast<unsigned>(usec), 6) - out);
}

namespace {

// What the C library's local-time conversion depends on besides the
// seconds, as far as it shows: the zone's names and offsets. The library
// re-reads the zone only in tzset() (or localtime, mktime, ...), which sets
// these; a conversion rewrites them with the values of its zone. They are
// read as relaxed atomic words, being written by the library under its own
// lock.
struct ZoneState {
  long offset;
  int daylight;
  const char* names[2];

  static ZoneState current() {
    return ZoneState{__atomic_load_n(&::timezone, __ATOMIC_RELAXED),
                     __atomic_load_n(&::daylight, __ATOMIC_RELAXED),
                     {__atomic_load_n(&::tzname[0], __ATOMIC_RELAXED),
                      __atomic_load_n(&::tzname[1], __ATOMIC_RELAXED)}};
  }
  bool operator==(const ZoneState& other) const {
    return offset == other.offset && daylight == other.daylight && names[0] == other.names[0] &&
           names[1] == other.names[1];
  }
};

// The text of one second in local time, as one thread formatted it last.
struct SecondCache {
  bool filled;
  time_t second;
  ZoneState zone;  // read before the conversion, see put_formated_time
  size_t length;
  char text[kTimeTextCapacity];  // "YYYY:MM:DD hh:mm:ss."
};

thread_local SecondCache secondCache;

}  // namespace

// The cached text is reused only for the same second and an unchanged zone
// state; any other reading is converted afresh. The zone state is read
// before the conversion: a zone change that lands in between makes the next
// call convert again rather than keep a text of the old zone. A change to a
// zone with the same names and offsets but other daylight-saving dates
// shows from the next second on.
size_t put_formated_time(const timeval& now, char* out) {
  SecondCache& cache = secondCache;
  const ZoneState zone = ZoneState::current();
  if (!cache.filled || cache.second != now.tv_sec || !(cache.zone == zone)) {
    struct tm local {};
    localtime_r(&now.tv_sec, &local);
    cache.length = putSecondText(local, cache.text);
    cache.second = now.tv_sec;
    cache.zone = zone;
    cache.filled = true;
  }
  std::memcpy(out, cache.text, cache.length);
  return static_cast<size_t>(putDigits(out + cache.length, static_cast<unsigned>(now.tv_usec), 6) -
                             out);
}

size_t put_formated_time(char* out) { return put_formated_time(wallClockNow(), out); }

std::string get_formated_time() {
  char text[kTimeTextCapacity];
  return std::string(text, put_formated_time(text));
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
