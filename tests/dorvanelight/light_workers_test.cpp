// How the stand-in's workers pick up requests when nothing else happens on
// the server: no other client sends, so a worker that is not woken when a
// request is queued for it stays asleep and the request goes unanswered or
// waits for another worker. Over real TCP on 127.0.0.1.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "dorvane_light_api_server.h"
#include "dorvanelight/light_client.h"

namespace lighttest {
namespace {

struct TogetherCase {
  const char* name;
  DorvaneLightServerConfig config;
  int clients;
  int rounds;  // work times in which the three workers answer them all
};

// Three workers, each request holding its worker for one work time: the
// requests of clients that ask at the same moment are answered side by side,
// those that found the queue full as soon as workers are free again. One
// worker fewer than needed would add a whole work time; the bound leaves
// half of one for a busy machine. Once every worker has been busy, a lone
// request afterwards still wakes one of them.
TEST(LightWorkersTest, IdleWorkersAnswerRequestsThatArriveTogether) {
  constexpr int kWorkMs = 1000;
  ScopedVariable work("DORVANE_LIGHT_WORK_MS", kWorkMs);
  const TogetherCase cases[] = {
      {"one request for each worker", settings(8, 3, 3, 0), 3, 1},
      {"three served, one queued, two waiting for room", settings(8, 3, 1, 60000), 6, 2},
  };
  for (const TogetherCase& c : cases) {
    SCOPED_TRACE(c.name);
    RunningServer server(c.config);
    ASSERT_TRUE(server.running());
    std::vector<std::unique_ptr<LineClient>> clients;
    for (int i = 0; i < c.clients; ++i) {
      clients.push_back(std::make_unique<LineClient>(server.port()));
      ASSERT_TRUE(clients.back()->connected());
    }
    const Clock::time_point asked = Clock::now();
    for (auto& client : clients) ASSERT_TRUE(client->send("PING\n"));
    for (auto& client : clients) EXPECT_EQ(client->readLine(kReplyMs), "PONG");
    const milliseconds took = std::chrono::duration_cast<milliseconds>(Clock::now() - asked);
    // The server's clock may round each work time down by a millisecond.
    EXPECT_GE(took, milliseconds(c.rounds * (kWorkMs - 10)));
    EXPECT_LT(took, milliseconds(c.rounds * kWorkMs + kWorkMs / 2));

    LineClient lone(server.port());
    ASSERT_TRUE(lone.send("PING\n"));
    EXPECT_EQ(lone.readLine(kReplyMs), "PONG");
  }
}

// Requests pipelined together are answered in order by one worker, each
// holding it for a work time, and their replies come together once the
// last is done; a request after QUIT gets no reply.
TEST(LightWorkersTest, PipelinedRequestsAreAnsweredTogetherEachAfterItsWorkTime) {
  constexpr int kWorkMs = 300;
  ScopedVariable work("DORVANE_LIGHT_WORK_MS", kWorkMs);
  RunningServer server(settings(8, 2, 2, 0));
  ASSERT_TRUE(server.running());
  LineClient client(server.port());
  const Clock::time_point asked = Clock::now();
  ASSERT_TRUE(client.send("PING\nINFO\nQUIT\nPING\n"));
  EXPECT_EQ(client.readLine(kReplyMs), "PONG");
  EXPECT_GE(since(asked), milliseconds(3 * (kWorkMs - 10)));
  EXPECT_EQ(client.readLine(0), testutil::infoReply(server.config()));
  EXPECT_EQ(client.readLine(0), "BYE");
  EXPECT_EQ(endingOf(client, kReplyMs), Ending::kOrderly);
}

// A lone client sends far more requests than it reads, until the server's
// replies wait for room and the server stops reading. Once the client reads,
// the server sends what waited and must take up by itself the requests it
// had already read and those still in the socket, as no other client wakes
// it.
TEST(LightWorkersTest, StalledPipelineIsAnsweredOnceItsClientReads) {
  RunningServer server(settings(2, 1, 4, 0));
  ASSERT_TRUE(server.running());
  LineClient client(server.port(), 4096);
  const size_t requests = lighttest::backUpReplies(client, server);
  ASSERT_GT(requests, 0u);

  const std::string reply = testutil::infoReply(server.config()) + "\n";
  const size_t expected = requests * reply.size();
  std::string received;
  received.reserve(expected);
  char chunk[65536];
  while (received.size() < expected) {
    pollfd entry{client.fd(), POLLIN, 0};
    ASSERT_GT(poll(&entry, 1, kReplyMs), 0) << "replies after " << received.size() / reply.size();
    const ssize_t n = recv(client.fd(), chunk, sizeof chunk, 0);
    ASSERT_GT(n, 0) << "closed after " << received.size() / reply.size() << " replies";
    received.append(chunk, static_cast<size_t>(n));
  }
  EXPECT_EQ(received.size(), expected);
  size_t wrong = 0;
  for (size_t at = 0; at < received.size(); at += reply.size())
    wrong += received.compare(at, reply.size(), reply) != 0 ? 1 : 0;
  EXPECT_EQ(wrong, 0u) << "of " << requests << " replies";
}

}  // namespace
}  // namespace lighttest
