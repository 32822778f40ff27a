// The daemon's option definitions, read without starting the daemon.
#include <gtest/gtest.h>

#include "app/common/service_settings.h"
#include "parseargs/argvparser.h"
#include "testutil/daemon_usage.h"

namespace {

TEST(DaemonOptionsTest, DaemonUsageTextHasTwentyFiveLines) {
  CommandLineProcessing::ArgvParser parser;
  defineServiceOptions(parser);
  EXPECT_EQ(testutil::kDaemonUsage, parser.usageDescription(80));
}

}  // namespace
