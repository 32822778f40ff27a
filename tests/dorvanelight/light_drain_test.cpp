// How the stand-in server drains when it is destroyed, over real TCP on
// 127.0.0.1: new clients are refused at once, the requests already received
// are answered and their connections then closed, idle ones are closed at
// once, and the drain limit bounds a drain that cannot finish.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dorvane_light_api_server.h"
#include "dorvanelight/light_client.h"

// The library's own call beside the four: what the last drain cut.
extern "C" int dorvaneLightServer_lastDrainCut(int* connections, int* requests);

namespace lighttest {
namespace {

// What destroy returned and how long it took.
struct Destroyed {
  int result;
  milliseconds took;
};

// Destroys the server on another thread, so that the test can watch the
// clients while the drain runs.
std::future<Destroyed> destroyInBackground(RunningServer& server) {
  return std::async(std::launch::async, [&server] {
    const Clock::time_point start = Clock::now();
    const int result = server.destroy();
    return Destroyed{result, std::chrono::duration_cast<milliseconds>(Clock::now() - start)};
  });
}

// The error of a connect to the port; 0 when it connected.
int connectError(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in address = testutil::loopback(port);
  const int error =
      connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ? 0 : errno;
  close(fd);
  return error;
}

// One worker and requests that take 300 ms: two pipelined requests and
// another client's request have just arrived, or are in work or queued,
// when destroy begins. It answers all three, while a new client is refused
// and the idle and half-line clients are closed without a reply.
TEST(LightDrainTest, AnswersRequestsAlreadyReceivedAndRefusesNewClients) {
  ScopedVariable work("DORVANE_LIGHT_WORK_MS", 300);
  ScopedVariable drain("DORVANE_LIGHT_DRAIN_MS", 60000);
  RunningServer server(settings(8, 1, 4, 0));
  ASSERT_TRUE(server.running());
  LineClient idle(server.port());
  ASSERT_TRUE(served(idle));
  LineClient midLine(server.port());
  ASSERT_TRUE(served(midLine));
  ASSERT_TRUE(midLine.send("PIN"));
  LineClient pipelined(server.port());
  LineClient other(server.port());
  ASSERT_TRUE(served(pipelined));
  ASSERT_TRUE(pipelined.send("PING\nINFO\n"));
  ASSERT_TRUE(other.send("PING\n"));

  std::future<Destroyed> destroyed = destroyInBackground(server);
  for (LineClient* client : {&idle, &midLine}) {
    EXPECT_EQ(client->readLine(), std::nullopt);
    EXPECT_TRUE(client->closedByServer(0));
  }
  // The listening socket was closed before the idle clients.
  EXPECT_EQ(connectError(server.port()), ECONNREFUSED);
  EXPECT_EQ(pipelined.readLine(), "PONG");
  EXPECT_EQ(pipelined.readLine(),
            "port=" + std::to_string(server.port()) + " conns=8 threads=1 queue=4 timeout=0");
  EXPECT_EQ(other.readLine(), "PONG");
  EXPECT_TRUE(pipelined.closedByServer());
  EXPECT_TRUE(other.closedByServer());

  const Destroyed result = destroyed.get();
  EXPECT_EQ(result.result, DORVANE_LIGHT_SUCCESS);
  EXPECT_LT(result.took, milliseconds(10000));
}

std::vector<std::unique_ptr<LineClient>> servedClients(int port, int count) {
  std::vector<std::unique_ptr<LineClient>> clients;
  for (int i = 0; i < count; ++i) {
    clients.push_back(std::make_unique<LineClient>(port));
    EXPECT_TRUE(served(*clients.back())) << i;
  }
  return clients;
}

// Whichever loop serves them, idle clients and clients whose requests are
// with the workers are all let go promptly, long before the drain limit.
TEST(LightDrainTest, EveryLoopDrainsItsClients) {
  ScopedVariable work("DORVANE_LIGHT_WORK_MS", 200);
  ScopedVariable drain("DORVANE_LIGHT_DRAIN_MS", 60000);
  RunningServer server(settings(30, 2, 8, 0));
  ASSERT_TRUE(server.running());
  auto idle = servedClients(server.port(), 8);
  auto asking = servedClients(server.port(), 4);
  for (auto& client : asking) ASSERT_TRUE(client->send("PING\n"));

  std::future<Destroyed> destroyed = destroyInBackground(server);
  for (auto& client : asking) EXPECT_EQ(client->readLine(), "PONG");
  for (auto& clients : {&idle, &asking}) {
    for (auto& client : *clients) EXPECT_TRUE(client->closedByServer());
  }
  EXPECT_LT(destroyed.get().took, milliseconds(10000));
}

// A client whose handshake the kernel finished just as the listening socket
// closed never reached the server, and the kernel drops it without a word:
// only a write shows it, by a reset. Any other client must have been closed.
bool letGo(LineClient& client) {
  if (client.closedByServer(1000)) return true;
  client.send("PING\n");
  return client.closedByServer();
}

// Clients keep connecting while the server drains: each one it accepted is
// let go within moments, whichever loop it was handed to and however late,
// and the drain ends long before its limit.
TEST(LightDrainTest, ClientsArrivingDuringTheDrainAreLetGo) {
  ScopedVariable drain("DORVANE_LIGHT_DRAIN_MS", 60000);
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    RunningServer server(settings(500, 1, 4, 0));
    ASSERT_TRUE(server.running());
    auto early = servedClients(server.port(), 3);
    std::atomic<bool> done{false};
    std::atomic<size_t> connected{0};
    std::vector<std::unique_ptr<LineClient>> arriving;  // the connector's until joined
    std::thread connector([&] {
      while (!done && arriving.size() < 400) {
        arriving.push_back(std::make_unique<LineClient>(server.port()));
        ++connected;
      }
    });
    while (connected < 20) std::this_thread::yield();
    std::future<Destroyed> destroyed = destroyInBackground(server);
    const Destroyed result = destroyed.get();
    done = true;
    connector.join();
    EXPECT_LT(result.took, milliseconds(10000));
    for (auto& client : arriving) EXPECT_TRUE(letGo(*client));
  }
}

// A client that never reads its replies, and a request whose work outlasts
// the drain: destroy gives up on them at the drain limit and closes them.
// Whether the first one's replies still fit into the buffers when the drain
// starts depends on the kernel, so only the second shows the wait.
TEST(LightDrainTest, LimitBoundsADrainThatCannotFinish) {
  constexpr int kDrainMs = 500;
  ScopedVariable drain("DORVANE_LIGHT_DRAIN_MS", kDrainMs);
  ScopedVariable send("DORVANE_LIGHT_SEND_MS", 600000);
  {
    SCOPED_TRACE("a client that never reads");
    RunningServer server(settings(4, 2, 4, 0));
    ASSERT_TRUE(server.running());
    LineClient neverReads(server.port(), kSmallBuffer);
    std::string requests;
    for (int i = 0; i < 1000; ++i) requests += "INFO\n";
    ASSERT_GT(neverReads.sendUntilStalled(requests, 300), 0u);

    std::future<Destroyed> destroyed = destroyInBackground(server);
    EXPECT_LT(destroyed.get().took, milliseconds(kDrainMs + 5000));
    EXPECT_TRUE(neverReads.closedByServer());
  }
  {
    SCOPED_TRACE("work that outlasts the drain");
    ScopedVariable work("DORVANE_LIGHT_WORK_MS", 600000);
    RunningServer server(settings(1, 1, 1, 0));
    ASSERT_TRUE(server.running());
    LineClient working(server.port());
    ASSERT_TRUE(working.send("PING\n"));
    // Turned away, so the first client was admitted, its request sent before.
    LineClient beyondConns(server.port());
    ASSERT_EQ(beyondConns.readLine(), "BUSY");

    std::future<Destroyed> destroyed = destroyInBackground(server);
    const Destroyed result = destroyed.get();
    EXPECT_GE(result.took, milliseconds(kDrainMs));
    EXPECT_LT(result.took, milliseconds(kDrainMs + 5000));
    EXPECT_EQ(working.readLine(), std::nullopt);
    EXPECT_TRUE(working.closedByServer(0));
  }
}

// Work that outlasts the drain, one worker and one queue place: three
// clients' pipelined requests are in work, queued and waiting in line, in
// whatever order they arrived. The drain limit cuts the three connections,
// and every request of theirs counts as one without a reply; the idle
// client it closed in time does not count.
TEST(LightDrainTest, DrainLimitCountsEveryRequestLeftWithoutAReply) {
  ScopedVariable work("DORVANE_LIGHT_WORK_MS", 600000);
  ScopedVariable drain("DORVANE_LIGHT_DRAIN_MS", 1000);
  RunningServer server(settings(8, 1, 1, 60000));
  ASSERT_TRUE(server.running());
  LineClient idle(server.port());
  ASSERT_TRUE(idle.connected());
  LineClient three(server.port());
  LineClient two(server.port());
  LineClient one(server.port());
  ASSERT_TRUE(three.send("PING\nINFO\nPING\n"));
  ASSERT_TRUE(two.send("PING\nVERSION\n"));
  ASSERT_TRUE(one.send("PING\n"));

  ASSERT_EQ(server.destroy(), DORVANE_LIGHT_SUCCESS);
  int connections = -1, requests = -1;
  ASSERT_EQ(dorvaneLightServer_lastDrainCut(&connections, &requests), DORVANE_LIGHT_SUCCESS);
  EXPECT_EQ(connections, 3);
  EXPECT_EQ(requests, 6);
}

}  // namespace
}  // namespace lighttest
