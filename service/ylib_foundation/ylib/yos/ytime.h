// Clocks of ylib. ytime:: reads the monotonic clock (for periods and
// time-outs; it never jumps when the wall clock is set). utils:: adds the
// wall-clock time as text, the epoch seconds and broken-down timestamps in
// local time or UTC. Callable from any thread; the time text keeps one cache
// per thread (see put_formated_time).
#pragma once

#include <sys/time.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

namespace ytime {

uint64_t getTimeNs();     // seconds * 1e9 + nanoseconds
uint64_t getTimeUs();     // seconds * 1e6 + nanoseconds / 1e3, truncated
uint64_t getTimeMs();     // seconds * 1e3 + nanoseconds / 1e6, truncated
uint64_t getTimeNsISR();  // same as getTimeNs()
uint64_t getTimeUsISR();  // same as getTimeUs()
uint64_t getTimeMsISR();  // same as getTimeMs()

// The millisecond reading of one clock value (truncated), used by getTimeMs.
inline uint64_t toMs(const timespec& ts) {
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

}  // namespace ytime

namespace utils {

// A broken-down wall-clock time.
struct YTimestamp {
  uint16_t year;   // full year, e.g. 2024
  uint16_t month;  // 1..12
  uint16_t day;    // 1..31
  uint16_t hour;   // 0..23
  uint16_t min;    // 0..59
  uint16_t sec;    // 0..60
  uint16_t msec;   // 0..999
  uint16_t pad;    // always 0
};

double get_time_ms();    // monotonic, whole milliseconds
uint64_t get_time_us();  // monotonic, same as ytime::getTimeUs()
// Local wall-clock time as "YYYY:MM:DD hh:mm:ss.uuuuuu".
std::string get_formated_time();

// Room for any time text (a year of up to eleven characters); no NUL is
// written.
constexpr size_t kTimeTextCapacity = 40;
// The text get_formated_time() gives for the wall-clock reading now, written
// into out; returns its length. The calling thread keeps the text of the
// local second it formatted last and reuses it for readings in that second
// while the time zone stays the one it was made under.
size_t put_formated_time(const timeval& now, char* out);
// The same for the wall clock's reading at the call: get_formated_time()
// without the string.
size_t put_formated_time(char* out);
// The same text made from a broken-down time and its microseconds
// (0..999999), without any cache; returns its length.
size_t put_time_text(const struct tm& broken_down, long usec, char* out);

uint64_t get_epoch_time();       // whole seconds since 1970-01-01 UTC
YTimestamp get_timestamp();      // local time
YTimestamp get_utc_timestamp();  // UTC

// The timestamp of one broken-down time and its microseconds.
YTimestamp make_timestamp(const struct tm& broken_down, long usec);

}  // namespace utils
