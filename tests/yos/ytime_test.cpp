#include "yos/ytime.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <future>
#include <regex>
#include <string>
#include <thread>

#include "yos/ythread.h"

namespace {

TEST(YTimeTest, ToMsTruncatesNanoseconds) {
  struct Case {
    time_t sec;
    long nsec;
    uint64_t expected;
  };
  // Sub-millisecond remainders are dropped, not rounded: 999999999 ns divided by 1000000 gives
  // 999, where rounding would give 1000. The last row is 86400 * 1000 + 5.
  const Case cases[] = {{0, 999999999, 999},
                        {1, 0, 1000},
                        {1, 999999, 1000},
                        {1, 1000000, 1001},
                        {86400, 5000000, 86400005}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.sec) + "s " + std::to_string(c.nsec) + "ns");
    EXPECT_EQ(ytime::toMs(timespec{c.sec, c.nsec}), c.expected);
  }
}

// Readings taken one after another agree with each other in every unit.
TEST(YTimeTest, MonotonicReadingsAgreeAcrossUnits) {
  // The order of these calls matters. Each reading is compared with a later one reduced to the
  // coarser unit, so moving a call can break the chain of EXPECT_LE checks.
  const uint64_t ms = ytime::getTimeMs();
  const uint64_t us = ytime::getTimeUs();
  const uint64_t ns = ytime::getTimeNs();
  const uint64_t msIsr = ytime::getTimeMsISR();
  const uint64_t usIsr = ytime::getTimeUsISR();
  const uint64_t nsIsr = ytime::getTimeNsISR();
  const double utilsMs = utils::get_time_ms();
  const uint64_t utilsUs = utils::get_time_us();
  EXPECT_LE(ms, us / 1000);
  EXPECT_LE(us, ns / 1000);
  EXPECT_LE(ns / 1000000, msIsr);
  EXPECT_LE(msIsr, usIsr / 1000);
  EXPECT_LE(usIsr, nsIsr / 1000);
  EXPECT_LE(nsIsr / 1000000, utilsMs);
  // The value comes back as a double but must hold whole milliseconds, so a round trip through
  // uint64_t leaves it unchanged.
  EXPECT_EQ(utilsMs, static_cast<double>(static_cast<uint64_t>(utilsMs)));
  EXPECT_LE(utilsMs, utilsUs / 1000);
  // The unsigned difference stays small only while ms is not the larger value. The limit of 1000
  // ms also catches clocks that are ordered but count from different starting points.
  EXPECT_LE(utilsUs / 1000 - ms, 1000u);
}

TEST(YTimeTest, MonotonicClockAdvancesWithSleep) {
  const uint64_t before = ytime::getTimeMs();
  YThread::sleep(30);
  EXPECT_GE(ytime::getTimeMs() - before, 30u);
}

TEST(YTimeTest, MakeTimestampFillsFieldsFromBrokenDownTime) {
  struct Case {
    long usec;
    uint16_t msec;
  };
  // Microseconds are cut down to whole milliseconds, so 42 gives 0 and 999999 gives 999 without
  // carrying into the seconds.
  const Case cases[] = {{42000, 42}, {42, 0}, {999999, 999}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.usec);
    struct tm broken {};
    // struct tm counts years from 1900 and months from 0, so 124 and 0 must come out as 2024 and
    // 1.
    broken.tm_year = 124;
    broken.tm_mon = 0;
    broken.tm_mday = 2;
    broken.tm_hour = 9;
    broken.tm_min = 5;
    broken.tm_sec = 3;
    const utils::YTimestamp ts = utils::make_timestamp(broken, c.usec);
    EXPECT_EQ(ts.year, 2024);
    EXPECT_EQ(ts.month, 1);
    EXPECT_EQ(ts.day, 2);
    EXPECT_EQ(ts.hour, 9);
    EXPECT_EQ(ts.min, 5);
    EXPECT_EQ(ts.sec, 3);
    EXPECT_EQ(ts.msec, c.msec);
    EXPECT_EQ(ts.pad, 0);
  }
}

// Sets the process's time zone for one test and restores it afterwards.
class WallClockTest : public testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    hadTz_ = tz != nullptr;
    // The text is copied because a later setenv can invalidate the pointer returned by getenv. An
    // unset TZ is remembered separately from an empty one.
    if (hadTz_) savedTz_ = tz;
  }
  void TearDown() override {
    if (hadTz_) {
      setenv("TZ", savedTz_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    // The C library keeps its own zone state, which follows the restored variable only after
    // tzset.
    tzset();
  }
  static void useTimeZone(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }
  // Seconds since the epoch of a timestamp read as UTC.
  static time_t asUtcSeconds(const utils::YTimestamp& ts) {
    struct tm broken {};
    broken.tm_year = ts.year - 1900;
    broken.tm_mon = ts.month - 1;
    broken.tm_mday = ts.day;
    broken.tm_hour = ts.hour;
    broken.tm_min = ts.min;
    broken.tm_sec = ts.sec;
    // timegm ignores TZ, unlike mktime, so the result does not depend on the zone a test has
    // chosen.
    return timegm(&broken);
  }

 private:
  bool hadTz_ = false;
  std::string savedTz_;
};

TEST_F(WallClockTest, FormattedTimeIsLocalTimeWithMicroseconds) {
  // With a zero offset local time equals UTC, which lets asUtcSeconds read the formatted text.
  useTimeZone("UTC0");
  const time_t before = time(nullptr);
  const std::string text = utils::get_formated_time();
  const time_t after = time(nullptr);
  std::smatch m;
  // A fatal assertion is needed here, since the stoi calls below would throw on the empty groups
  // of a failed match.
  ASSERT_TRUE(std::regex_match(
      text, m, std::regex(R"((\d{4}):(\d{2}):(\d{2}) (\d{2}):(\d{2}):(\d{2})\.(\d{6}))")))
      << text;
  EXPECT_EQ(text.size(), 26u);
  utils::YTimestamp ts{};
  ts.year = static_cast<uint16_t>(std::stoi(m[1]));
  ts.month = static_cast<uint16_t>(std::stoi(m[2]));
  ts.day = static_cast<uint16_t>(std::stoi(m[3]));
  ts.hour = static_cast<uint16_t>(std::stoi(m[4]));
  ts.min = static_cast<uint16_t>(std::stoi(m[5]));
  ts.sec = static_cast<uint16_t>(std::stoi(m[6]));
  const time_t seconds = asUtcSeconds(ts);
  EXPECT_GE(seconds, before);
  EXPECT_LE(seconds, after);
}

TEST_F(WallClockTest, TimestampsBreakDownEpochInLocalTimeAndUtc) {
  // POSIX zone strings count the offset westward as positive, hence the minus sign for a zone to
  // the east.
  useTimeZone("XYZ-3");  // three hours east of UTC, no daylight saving
  const time_t before = time(nullptr);
  const uint64_t epoch = utils::get_epoch_time();
  const utils::YTimestamp utc = utils::get_utc_timestamp();
  const utils::YTimestamp local = utils::get_timestamp();
  const time_t after = time(nullptr);
  EXPECT_GE(static_cast<time_t>(epoch), before);
  EXPECT_LE(static_cast<time_t>(epoch), after);
  EXPECT_GE(asUtcSeconds(utc), before);
  EXPECT_LE(asUtcSeconds(utc), after);
  // Local fields read as UTC lie 10800 seconds ahead, so that offset is removed before comparing
  // with the bracket.
  EXPECT_GE(asUtcSeconds(local) - 3 * 3600, before);
  EXPECT_LE(asUtcSeconds(local) - 3 * 3600, after);
  for (const utils::YTimestamp& ts : {utc, local}) {
    EXPECT_LE(ts.msec, 999);
    EXPECT_EQ(ts.pad, 0);
  }
}

// The text of a reading made afresh: a new break-down in the current zone,
// formatted without the per-thread cache.
std::string uncachedText(const timeval& now) {
  struct tm local {};
  localtime_r(&now.tv_sec, &local);
  char text[utils::kTimeTextCapacity];
  return std::string(text, utils::put_time_text(local, now.tv_usec, text));
}

std::string cachedText(const timeval& now) {
  char text[utils::kTimeTextCapacity];
  return std::string(text, utils::put_formated_time(now, text));
}

// One reading after the other on one thread, each in the zone given: the
// cached text must be the fresh one at once, across a second's edge and
// across zone changes inside one second (AAA-1 and AAA-2 share their names
// and differ only in their offset).
TEST_F(WallClockTest, CachedTextFollowsEachSecondAndEachZoneChange) {
  struct Step {
    const char* zone;
    time_t sec;
    long usec;
    const char* expected;  // nullptr: only cached and fresh must agree
  };
  const time_t t = 1715938201;  // 2024-05-17 09:30:01 UTC
  const Step steps[] = {
      {"UTC0", t, 42117, "2024:05:17 09:30:01.042117"},
      {"UTC0", t, 999999, "2024:05:17 09:30:01.999999"},
      {"UTC0", t + 1, 0, "2024:05:17 09:30:02.000000"},
      {"XYZ-5:30", t + 1, 1, "2024:05:17 15:00:02.000001"},
      {"UTC0", t + 1, 2, "2024:05:17 09:30:02.000002"},
      {"AAA-1", t + 1, 3, "2024:05:17 10:30:02.000003"},
      {"AAA-2", t + 1, 4, "2024:05:17 11:30:02.000004"},
      {"AAA-2", t - 86400, 5, "2024:05:16 11:30:01.000005"},
      {"EST5EDT,M3.2.0,M11.1.0", t + 1, 6, "2024:05:17 05:30:02.000006"},
      {"UTC0", 253402300800, 7, "10000:01:01 00:00:00.000007"},  // five-digit year
      {"UTC0", -30641760000, 8, nullptr},                        // a three-digit year
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(std::string(step.zone) + " " + std::to_string(step.sec) + "." +
                 std::to_string(step.usec));
    useTimeZone(step.zone);
    const timeval now{step.sec, step.usec};
    const std::string cached = cachedText(now);
    EXPECT_EQ(cached, uncachedText(now));
    if (step.expected != nullptr) {
      EXPECT_EQ(cached, step.expected);
    }
  }
}

// A thread that formatted a second before another thread changed the zone
// gives the new zone's text for its next reading in that second.
TEST_F(WallClockTest, CachedTextOfAThreadFollowsAZoneChangedByAnother) {
  useTimeZone("UTC0");
  std::promise<void> zoneChanged;
  std::promise<std::string> before;
  std::string after;
  std::thread formatter([&] {
    before.set_value(cachedText(timeval{1715938201, 10}));
    zoneChanged.get_future().wait();
    after = cachedText(timeval{1715938201, 20});
  });
  EXPECT_EQ(before.get_future().get(), "2024:05:17 09:30:01.000010");
  useTimeZone("XYZ-5:30");
  zoneChanged.set_value();
  formatter.join();
  EXPECT_EQ(after, "2024:05:17 15:00:01.000020");
}

}  // namespace
