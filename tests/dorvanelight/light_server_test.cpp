// The stand-in recognition library over real TCP on 127.0.0.1.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "dorvane_light_api_server.h"
#include "dorvanelight/light_client.h"

namespace {

using lighttest::RunningServer;
using lighttest::settings;
using testutil::LineClient;

std::string versionReply() {
  int major = -1, minor = -1, release = -1;
  dorvaneLight_getVersion(&major, &minor, &release);
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(release) + " " +
         dorvaneLight_getBuildSHA1();
}

// A client that is being served: it got its first reply.
bool served(LineClient& client) {
  return client.connected() && client.send("PING\n") && client.readLine() == "PONG";
}

TEST(DorvaneLightInfoTest, VersionAndBuildTextAreFixed) {
  int major = -1, minor = -1, release = -1;
  EXPECT_EQ(dorvaneLight_getVersion(&major, &minor, &release), DORVANE_LIGHT_SUCCESS);
  EXPECT_EQ(versionReply(), "2.4.1 standin-9f3c2a1");
  EXPECT_EQ(dorvaneLight_getBuildSHA1(), dorvaneLight_getBuildSHA1());
}

class LightServerRequestTest : public ::testing::Test {
 protected:
  RunningServer server{settings(4, 2, 3, 0)};
};

TEST_F(LightServerRequestTest, AnswersEachRequestWithOneLine) {
  ASSERT_TRUE(server.running());
  const std::string info =
      "port=" + std::to_string(server.port()) + " conns=4 threads=2 queue=3 timeout=0";
  const struct {
    std::string sent;
    std::string reply;
  } cases[] = {
      {"PING\n", "PONG"},
      {"INFO\n", info},
      {"VERSION\n", versionReply()},
      {"PING\r\n", "PONG"},
      {"ping\n", "ERR unknown request"},
      {"\n", "ERR unknown request"},
      {"\r\n", "ERR unknown request"},
      {"PING \n", "ERR unknown request"},
      {"PI\rNG\n", "ERR unknown request"},
      {"PING\r\r\n", "ERR unknown request"},
      {std::string("PI\0NG\n", 6), "ERR unknown request"},
      {"\xff\xfe garbage\n", "ERR unknown request"},
  };
  LineClient client(server.port());
  ASSERT_TRUE(client.connected());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sent);
    ASSERT_TRUE(client.send(c.sent));
    EXPECT_EQ(client.readLine(), c.reply);
  }
}

TEST_F(LightServerRequestTest, JoinsSplitRequestsAndAnswersPipelinedOnesInOrder) {
  ASSERT_TRUE(server.running());
  LineClient client(server.port());
  ASSERT_TRUE(client.send("PI"));
  ASSERT_TRUE(client.silentFor(100));
  ASSERT_TRUE(client.send("NG\nQUIX\nVERS"));
  ASSERT_TRUE(client.send("ION\nPING\n"));
  EXPECT_EQ(client.readLine(), "PONG");
  EXPECT_EQ(client.readLine(), "ERR unknown request");
  EXPECT_EQ(client.readLine(), versionReply());
  EXPECT_EQ(client.readLine(), "PONG");
}

TEST_F(LightServerRequestTest, QuitSaysByeAndCloses) {
  ASSERT_TRUE(server.running());
  LineClient client(server.port());
  ASSERT_TRUE(client.send("QUIT\nPING\n"));
  EXPECT_EQ(client.readLine(), "BYE");
  EXPECT_TRUE(client.closedByServer());
}

TEST_F(LightServerRequestTest, LineOverMaximumIsRefusedAndCloses) {
  ASSERT_TRUE(server.running());
  const std::string longest(4096, 'A');
  const struct {
    const char* name;
    std::string sent;
    std::string reply;
    bool closes;
  } cases[] = {
      {"4096 bytes", longest + "\n", "ERR unknown request", false},
      {"4096 bytes and CR", longest + "\r\n", "ERR unknown request", false},
      {"4097 bytes", longest + "A\n", "ERR request too long", true},
      {"4096 bytes and two CR", longest + "\r\r\n", "ERR request too long", true},
      {"endless line", std::string(100000, 'B'), "ERR request too long", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LineClient client(server.port());
    ASSERT_TRUE(client.send(c.sent));
    EXPECT_EQ(client.readLine(), c.reply);
    if (c.closes) {
      EXPECT_TRUE(client.closedByServer());
    } else {
      EXPECT_TRUE(served(client));
    }
  }
}

TEST_F(LightServerRequestTest, SilentGarbageAndHalfLineClientsDoNotStopOthers) {
  ASSERT_TRUE(server.running());
  // The silent client holds one of the two workers for good.
  LineClient silent(server.port());
  ASSERT_TRUE(silent.connected());
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    LineClient garbage(server.port());
    ASSERT_TRUE(garbage.send(std::string(3000, '\x01') + "\n\x7f\x80"));
    EXPECT_EQ(garbage.readLine(), "ERR unknown request");
    // Leaves mid-line; the worker goes on with the next client.
  }
  LineClient other(server.port());
  EXPECT_TRUE(served(other));
  EXPECT_TRUE(silent.silentFor(50));
}

// A free port, taken by an ordinary listening socket or by a first server.
TEST(LightServerCreateTest, RefusesTakenPort) {
  testutil::PortHolder holder;
  ASSERT_NE(holder.port(), 0);
  DorvaneLightServerConfig config{holder.port(), 1, 1, 1, 0};
  EXPECT_EQ(dorvaneLightServer_create(&config), nullptr);

  RunningServer first(settings(1, 1, 1, 0));
  ASSERT_TRUE(first.running());
  config.port = first.port();
  EXPECT_EQ(dorvaneLightServer_create(&config), nullptr);
}

TEST(LightServerCreateTest, RefusesOutOfRangeSettings) {
  const int port = testutil::freePort();
  const struct {
    const char* name;
    DorvaneLightServerConfig config;
  } cases[] = {
      {"port 0", {0, 1, 1, 1, 0}},         {"port -1", {-1, 1, 1, 1, 0}},
      {"port 65536", {65536, 1, 1, 1, 0}}, {"conns 0", {port, 0, 1, 1, 0}},
      {"conns -5", {port, -5, 1, 1, 0}},   {"threads 0", {port, 1, 0, 1, 0}},
      {"queue 0", {port, 1, 1, 0, 0}},     {"timeout -1", {port, 1, 1, 1, -1}},
  };
  for (auto c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(dorvaneLightServer_create(&c.config), nullptr);
  }
  EXPECT_EQ(dorvaneLightServer_create(nullptr), nullptr);
}

TEST(LightServerCreateTest, DestroyFreesThePortAndRefusesNull) {
  RunningServer first(settings(1, 1, 1, 0));
  ASSERT_TRUE(first.running());
  LineClient client(first.port());
  ASSERT_TRUE(served(client));
  EXPECT_EQ(first.destroy(), DORVANE_LIGHT_SUCCESS);

  DorvaneLightServerConfig config{first.port(), 1, 1, 1, 0};
  DorvaneLightServer* second = dorvaneLightServer_create(&config);
  EXPECT_NE(second, nullptr);
  EXPECT_EQ(dorvaneLightServer_destroy(second), DORVANE_LIGHT_SUCCESS);
  EXPECT_NE(dorvaneLightServer_destroy(nullptr), DORVANE_LIGHT_SUCCESS);
}

TEST(LightServerLimitsTest, ClientBeyondConnsGetsBusyUntilOneLeaves) {
  RunningServer server(settings(2, 2, 1, 0));
  ASSERT_TRUE(server.running());
  // One after the other, so that neither finds the single queue place taken.
  LineClient first(server.port());
  ASSERT_TRUE(served(first));
  LineClient second(server.port());
  ASSERT_TRUE(served(second));

  LineClient third(server.port());
  EXPECT_EQ(third.readLine(), "BUSY");
  EXPECT_TRUE(third.closedByServer());

  ASSERT_TRUE(first.send("QUIT\n"));
  ASSERT_EQ(first.readLine(), "BYE");
  ASSERT_TRUE(first.closedByServer());
  // The server counts the connection off right after closing it.
  bool servedAfterLeave = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!servedAfterLeave && std::chrono::steady_clock::now() < deadline) {
    LineClient next(server.port());
    servedAfterLeave = served(next);
  }
  EXPECT_TRUE(servedAfterLeave);
}

TEST(LightServerLimitsTest, OneWorkerServesOneClientAtATime) {
  RunningServer server(settings(5, 1, 5, 0));
  ASSERT_TRUE(server.running());
  LineClient first(server.port());
  ASSERT_TRUE(served(first));
  LineClient second(server.port());
  ASSERT_TRUE(second.send("PING\n"));
  EXPECT_TRUE(second.silentFor(300));

  first.send("QUIT\n");
  EXPECT_EQ(first.readLine(), "BYE");
  EXPECT_EQ(second.readLine(), "PONG");
}

TEST(LightServerLimitsTest, FullQueueWithoutTimeoutAnswersBusyAtOnce) {
  RunningServer server(settings(10, 1, 1, 0));
  ASSERT_TRUE(server.running());
  LineClient first(server.port());
  ASSERT_TRUE(served(first));
  LineClient queued(server.port());
  ASSERT_TRUE(queued.send("PING\n"));

  LineClient overflow(server.port());
  EXPECT_EQ(overflow.readLine(), "BUSY");
  EXPECT_TRUE(overflow.closedByServer());
  EXPECT_TRUE(queued.silentFor(100));
}

TEST(LightServerLimitsTest, FullQueueAnswersBusyAfterTimeout) {
  RunningServer server(settings(10, 1, 1, 400));
  ASSERT_TRUE(server.running());
  LineClient first(server.port());
  ASSERT_TRUE(served(first));
  LineClient queued(server.port());
  ASSERT_TRUE(queued.send("PING\n"));

  const auto start = std::chrono::steady_clock::now();
  LineClient overflow(server.port());
  EXPECT_EQ(overflow.readLine(), "BUSY");
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
}

TEST(LightServerLimitsTest, FullQueueTakesClientWhenRoomAppearsInTime) {
  RunningServer server(settings(10, 1, 1, 20000));
  ASSERT_TRUE(server.running());
  LineClient first(server.port());
  ASSERT_TRUE(served(first));
  LineClient queued(server.port());
  ASSERT_TRUE(queued.send("PING\n"));
  LineClient waiting(server.port());
  ASSERT_TRUE(waiting.send("PING\n"));
  ASSERT_TRUE(waiting.silentFor(200));

  // The worker moves on to the queued client, which makes room for the waiting one.
  first.send("QUIT\n");
  EXPECT_EQ(first.readLine(), "BYE");
  EXPECT_EQ(queued.readLine(), "PONG");
  EXPECT_TRUE(waiting.silentFor(200));
  queued.send("QUIT\n");
  EXPECT_EQ(queued.readLine(), "BYE");
  EXPECT_EQ(waiting.readLine(), "PONG");
}

TEST(LightServerDestroyTest, ClosesEveryClientWhateverItIsDoing) {
  // Three workers, one queue place and a long wait for room.
  RunningServer server(settings(10, 3, 1, 60000));
  ASSERT_TRUE(server.running());
  LineClient idle(server.port());
  ASSERT_TRUE(served(idle));
  LineClient midLine(server.port());
  ASSERT_TRUE(served(midLine));
  ASSERT_TRUE(midLine.send("PIN"));
  LineClient neverReads(server.port());
  ASSERT_TRUE(served(neverReads));
  std::string pings;
  for (int i = 0; i < 1000; ++i) pings += "PING\n";
  // The unread replies fill both buffers, so its worker ends up waiting to send.
  EXPECT_GT(neverReads.sendUntilStalled(pings, 300), 0u);
  LineClient queued(server.port());
  LineClient waitingForRoom(server.port());
  ASSERT_TRUE(waitingForRoom.silentFor(200));

  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(server.destroy(), DORVANE_LIGHT_SUCCESS);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  for (LineClient* client : {&idle, &midLine, &neverReads, &queued, &waitingForRoom}) {
    EXPECT_TRUE(client->closedByServer());
  }
}

}  // namespace
