// The messages for the service manager: with NOTIFY_SOCKET set the daemon
// says once, after its server listens, that it is ready and on which port,
// and once a stop signal came that it is stopping; its console output stays
// as it is. A failed start says nothing.
#include <signal.h>

#include <optional>
#include <string>

#include "daemon_fixture.h"
#include "notify_socket.h"

namespace daemontest {
namespace {

class DaemonReadinessTest : public DaemonTest {
 protected:
  NotifySocket notify{dir.file("notify")};
};

TEST_F(DaemonReadinessTest, SaysOnceThatItListensAndOnWhichPort) {
  ASSERT_TRUE(notify.bound());
  const int port = freePort();
  // Two connections: the check's own may still count when INFO comes.
  ASSERT_TRUE(daemon.start({"-p", std::to_string(port), "-c", "2"}, rules));
  EXPECT_EQ(notify.receive(kStartTimeout),
            "READY=1\nSTATUS=Listening on port " + std::to_string(port));
  {
    // Ready means listening: the first connection attempt gets through.
    testutil::LineClient client(port);
    EXPECT_TRUE(client.connected());
  }
  EXPECT_EQ(notify.receive(milliseconds(0)), std::nullopt);
  daemon.waitForOutput(hasWholeBlock, kStartTimeout);
  expectServing(std::string(), DorvaneLightServerConfig{port, 2, 1, 10, 0});

  ASSERT_TRUE(daemon.signal(SIGTERM));
  EXPECT_EQ(notify.receive(kStartTimeout), "STOPPING=1");
  EXPECT_EQ(daemon.waitForExit(kStartTimeout), 0);
  EXPECT_EQ(notify.receive(milliseconds(0)), std::nullopt);
}

TEST_F(DaemonReadinessTest, FailedStartSaysNothing) {
  ASSERT_TRUE(notify.bound());
  PortHolder holder;
  ASSERT_TRUE(daemon.start({"-p", std::to_string(holder.port())}, rules));
  EXPECT_EQ(daemon.waitForExit(kStartTimeout), 1);
  EXPECT_EQ(notify.receive(milliseconds(0)), std::nullopt);
}

}  // namespace
}  // namespace daemontest
