// The controller's class-wide instance, in a binary of its own: nothing else
// may have made the instance before this test looks.
#include <gtest/gtest.h>

#include "app/common/dorvaneservice.h"
#include "testutil/tcp_client.h"

namespace {

using kvo::DorvaneServiceController;

TEST(DorvaneServiceControllerInstanceTest, NullUntilCreateInstanceThenTheOneController) {
  EXPECT_EQ(DorvaneServiceController::instance(), nullptr);

  const int port = testutil::freePort();
  DorvaneServiceController* controller =
      DorvaneServiceController::create_instance(port, 2, 3, 4, 5);
  ASSERT_NE(controller, nullptr);
  EXPECT_EQ(DorvaneServiceController::instance(), controller);
  // A second instance is refused; the first stays (LeakSanitizer sees a
  // controller made and dropped).
  EXPECT_EQ(DorvaneServiceController::create_instance(port, 1, 1, 10, 0), nullptr);
  EXPECT_EQ(DorvaneServiceController::instance(), controller);

  // The settings arrive in create_instance's order, port first.
  ASSERT_EQ(controller->create(), 0);
  testutil::LineClient client(port);
  ASSERT_TRUE(client.send("INFO\n"));
  EXPECT_EQ(client.readLine(),
            "port=" + std::to_string(port) + " conns=2 threads=3 queue=4 timeout=5");
  EXPECT_EQ(controller->destroy(), 0);
}

}  // namespace
