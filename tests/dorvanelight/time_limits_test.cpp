// timeLimitsFromEnvironment and tuningFromEnvironment: which values of the
// library's variables change the limits and the tuning and which are ignored
// in favour of the defaults.
#include "time_limits.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

namespace {

using dorvanelight::TimeLimits;
using dorvanelight::timeLimitsFromEnvironment;
using dorvanelight::Tuning;
using dorvanelight::tuningFromEnvironment;

// Sets environment variables, reads them back through timeLimitsFromEnvironment and
// tuningFromEnvironment, and compares the results with a table of cases. One Limits row holds what
// is expected of both functions together, so a case also shows that a variable leaves the other
// settings at their defaults. The environment belongs to the whole process, so the fixture clears
// the variables around the test and the loop clears them again before it sets up a case.
const char kIdle[] = "DORVANE_LIGHT_IDLE_MS";
const char kSend[] = "DORVANE_LIGHT_SEND_MS";
const char kDrain[] = "DORVANE_LIGHT_DRAIN_MS";
const char kWork[] = "DORVANE_LIGHT_WORK_MS";
const char kLoops[] = "DORVANE_LIGHT_LOOPS";

struct Variable {
  const char* name;
  std::string text;
};

// The table fills this by position, so the field order matters: {1234, 5678, 910, 42} is idle,
// send, drain, work.
struct Limits {
  int idleMs;
  int sendMs;
  int drainMs;
  int workMs;
  int loops = 0;  // where a case leaves it out: the server chooses
};

struct LimitsCase {
  const char* name;
  std::vector<Variable> variables;
  Limits limits;
};

class TimeLimitsTest : public ::testing::Test {
 protected:
  void SetUp() override { unsetAll(); }
  void TearDown() override { unsetAll(); }
  static void unsetAll() {
    // A variable added to the table must be added here too, or its value leaks into later cases.
    // Unsetting a name that is not set is no error.
    for (const char* name : {kIdle, kSend, kDrain, kWork, kLoops}) unsetenv(name);
  }
};

TEST_F(TimeLimitsTest, TakesWholeMillisecondsInRangeAndIgnoresTheRest) {
  constexpr int kIdle0 = TimeLimits::kIdleMs;
  constexpr int kSend0 = TimeLimits::kSendMs;
  constexpr int kDrain0 = TimeLimits::kDrainMs;
  constexpr Limits kDefaults{kIdle0, kSend0, kDrain0, 0};
  // The largest 32-bit signed int and the number after it, which no longer fits.
  const std::string max = "2147483647", pastMax = "2147483648";
  // A refused value gives the default, not the nearest limit: five loops yield 0, not 4. Zero is
  // accepted for drain and work but refused for idle and send, whose smallest value is 1.
  const LimitsCase cases[] = {
      {"none set", {}, kDefaults},
      {"each its own",
       {{kIdle, "1234"}, {kSend, "5678"}, {kDrain, "910"}, {kWork, "42"}},
       {1234, 5678, 910, 42}},
      {"idle alone", {{kIdle, "700"}}, {700, kSend0, kDrain0, 0}},
      {"send alone", {{kSend, "800"}}, {kIdle0, 800, kDrain0, 0}},
      {"drain alone", {{kDrain, "900"}}, {kIdle0, kSend0, 900, 0}},
      {"smallest", {{kIdle, "1"}, {kSend, "1"}, {kDrain, "0"}, {kWork, "0"}}, {1, 1, 0, 0}},
      {"largest",
       {{kIdle, max}, {kSend, max}, {kDrain, max}, {kWork, max}},
       {2147483647, 2147483647, 2147483647, 2147483647}},
      {"below the smallest",
       {{kIdle, "0"}, {kSend, "0"}, {kDrain, "-1"}, {kWork, "-1"}},
       kDefaults},
      {"leading zeros", {{kIdle, "0500"}}, {500, kSend0, kDrain0, 0}},
      {"unit after the number",
       {{kIdle, "500ms"}, {kSend, "500ms"}, {kDrain, "5ms"}, {kWork, "5ms"}},
       kDefaults},
      {"blank before",
       {{kIdle, " 500"}, {kSend, " 500"}, {kDrain, " 5"}, {kWork, " 5"}},
       kDefaults},
      {"blank after", {{kIdle, "500 "}, {kWork, "5 "}}, kDefaults},
      {"plus sign", {{kIdle, "+500"}, {kSend, "+500"}, {kDrain, "+5"}, {kWork, "+5"}}, kDefaults},
      {"empty", {{kIdle, ""}, {kSend, ""}, {kDrain, ""}, {kWork, ""}}, kDefaults},
      {"fraction", {{kIdle, "500.5"}, {kDrain, "0.5"}}, kDefaults},
      {"just past the largest", {{kIdle, pastMax}, {kDrain, pastMax}, {kWork, pastMax}}, kDefaults},
      {"far out of range", {{kSend, "99999999999999999999"}}, kDefaults},
      {"one loop", {{kLoops, "1"}}, {kIdle0, kSend0, kDrain0, 0, 1}},
      {"the most loops", {{kLoops, "4"}}, {kIdle0, kSend0, kDrain0, 0, Tuning::kMaxLoops}},
      {"no loops", {{kLoops, "0"}}, kDefaults},
      {"more loops than the most", {{kLoops, "5"}}, kDefaults},
  };
  for (const LimitsCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this the "send alone" case would still see the idle time of 700 set by the case
    // before it.
    unsetAll();
    for (const Variable& variable : c.variables) setenv(variable.name, variable.text.c_str(), 1);
    const TimeLimits limits = timeLimitsFromEnvironment();
    const Tuning tuning = tuningFromEnvironment();
    EXPECT_EQ(limits.idleMs, c.limits.idleMs);
    EXPECT_EQ(limits.sendMs, c.limits.sendMs);
    EXPECT_EQ(limits.drainMs, c.limits.drainMs);
    EXPECT_EQ(tuning.workMs, c.limits.workMs);
    EXPECT_EQ(tuning.loops, c.limits.loops);
  }
}

}  // namespace
