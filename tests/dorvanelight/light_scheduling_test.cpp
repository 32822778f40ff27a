// How the stand-in server shares its workers, over real TCP on 127.0.0.1:
// every admitted client is answered in turn, a full queue answers "BUSY" to
// each waiting client on its own deadline, idle and non-reading clients are
// closed after their limits, and destroy without a drain ends at once
// whatever the clients are doing. The library's variables shorten the limits
// and give each request a work time, so that workers can be kept busy.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/ioctl.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "dorvane_light_api_server.h"
#include "dorvanelight/light_client.h"

namespace lighttest {
namespace {

// Long enough that a busy worker stays busy until destroy.
constexpr int kForeverMs = 600000;
// Upper bound for what should take a moment, for slow and busy machines.
constexpr milliseconds kPromptly{5000};

// Requests whose unread replies fill a kSmallBuffer.
constexpr int kManyRequests = 1000;

std::string manyRequests(const std::string& line) {
  std::string lines;
  for (int i = 0; i < kManyRequests; ++i) lines += line;
  return lines;
}

std::vector<std::unique_ptr<LineClient>> connectClients(int port, int count) {
  std::vector<std::unique_ptr<LineClient>> clients;
  for (int i = 0; i < count; ++i) clients.push_back(std::make_unique<LineClient>(port));
  return clients;
}

// Destroys the server and says whether that ended promptly.
bool destroyedPromptly(RunningServer& server) {
  const Clock::time_point start = Clock::now();
  return server.destroy() == DORVANE_LIGHT_SUCCESS && since(start) < kPromptly;
}

struct ShareCase {
  const char* name;
  DorvaneLightServerConfig config;
  int clients;
};

// More clients than workers, all connected at once: each is answered, round
// after round, whether they ask one at a time or all together, by the loop
// itself or, with a work time, by the workers.
TEST(LightSchedulingTest, EveryAdmittedClientIsAnsweredInTurn) {
  const ShareCase cases[] = {
      {"one worker", settings(16, 1, 1, 5000), 16},
      {"queue smaller than the crowd", settings(64, 2, 4, 5000), 64},
  };
  for (const int workMs : {0, 1})
    for (const ShareCase& c : cases) {
      SCOPED_TRACE(c.name + std::string(workMs > 0 ? ", work time" : ""));
      ScopedVariable work("DORVANE_LIGHT_WORK_MS", workMs);
      RunningServer server(c.config);
      ASSERT_TRUE(server.running());
      auto clients = connectClients(server.port(), c.clients);
      for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        for (auto& client : clients) EXPECT_TRUE(served(*client));
        for (auto& client : clients) ASSERT_TRUE(client->send("PING\n"));
        for (auto& client : clients) EXPECT_EQ(client->readLine(kReplyMs), "PONG");
      }
      EXPECT_TRUE(destroyedPromptly(server));
    }
}

// The replies waiting in the client's socket, unread.
size_t repliesWaiting(const LineClient& client, size_t replyBytes) {
  int bytes = 0;
  return ioctl(client.fd(), FIONREAD, &bytes) == 0 ? static_cast<size_t>(bytes) / replyBytes : 0;
}

// A client's pipelined burst is taken a few requests at a time, so it does
// not hold the only worker (or, without a work time, the loop) from another
// client: the other is answered long before the burst is, however slowly the
// machine goes, as the batches of the two take turns.
TEST(LightSchedulingTest, PipelinedBurstSharesTheWorkerWithOthers) {
  constexpr size_t kPongBytes = 5;
  for (int workMs : {0, 1}) {
    SCOPED_TRACE(workMs);
    ScopedVariable work("DORVANE_LIGHT_WORK_MS", workMs);
    RunningServer server(settings(4, 1, 4, 5000));
    ASSERT_TRUE(server.running());
    LineClient burst(server.port());
    LineClient other(server.port());
    ASSERT_TRUE(burst.send(manyRequests("PING\n")));
    EXPECT_TRUE(served(other));
    if (workMs > 0) {
      EXPECT_LT(repliesWaiting(burst, kPongBytes), size_t{kManyRequests / 2});
    }
    for (int i = 0; i < kManyRequests; ++i) ASSERT_EQ(burst.readLine(kReplyMs), "PONG") << i;
  }
}

// One worker, one queue place, workers busy until destroy: of ten clients
// that ask, one is being answered, one is queued and eight wait for room.
// Each of the eight gets "BUSY" once its own wait ran out, all of them
// within one time-out and a margin rather than one after the other, while
// the acceptor goes on admitting and refusing clients.
TEST(LightSchedulingTest, FullQueueAnswersBusyToEachWaiterOnItsOwnDeadline) {
  ScopedVariable work("DORVANE_LIGHT_WORK_MS", kForeverMs);
  ScopedVariable noDrain("DORVANE_LIGHT_DRAIN_MS", 0);
  for (int timeoutMs : {0, 2000}) {
    SCOPED_TRACE(timeoutMs);
    RunningServer server(settings(11, 1, 1, timeoutMs));
    ASSERT_TRUE(server.running());
    auto clients = connectClients(server.port(), 10);
    std::vector<Clock::time_point> asked;
    for (auto& client : clients) {
      asked.push_back(Clock::now());
      ASSERT_TRUE(client->send("PING\n"));
    }

    // While they wait, an eleventh client fits and a twelfth, beyond
    // `conns`, is refused at once.
    std::unique_ptr<LineClient> eleventh;
    if (timeoutMs > 0) {
      eleventh = std::make_unique<LineClient>(server.port());
      const Clock::time_point twelfthAsked = Clock::now();
      LineClient twelfth(server.port());
      EXPECT_EQ(twelfth.readLine(kReplyMs), "BUSY");
      EXPECT_LT(since(twelfthAsked), milliseconds(timeoutMs));
    }

    // Which two hold the worker and the queue depends on when the worker
    // got ready; the eight others each get "BUSY" on their own deadline.
    std::vector<bool> refused(clients.size(), false);
    size_t refusals = 0;
    const Clock::time_point end = Clock::now() + milliseconds(timeoutMs) + kPromptly;
    while (refusals < 8 && Clock::now() < end) {
      for (size_t i = 0; i < clients.size(); ++i) {
        if (refused[i] || !clients[i]->hungUpByServer(1)) continue;
        SCOPED_TRACE(i);
        refused[i] = true;
        ++refusals;
        EXPECT_GE(since(asked[i]), milliseconds(timeoutMs));
        EXPECT_EQ(clients[i]->readLine(), "BUSY");
      }
    }
    EXPECT_EQ(refusals, 8u);
    for (size_t i = 0; i < clients.size(); ++i) {
      if (!refused[i]) {
        EXPECT_TRUE(clients[i]->silentFor(50)) << i;
      }
    }
    if (eleventh) {
      EXPECT_TRUE(eleventh->silentFor(50));
    }
    EXPECT_TRUE(destroyedPromptly(server));
  }
}

// Room that appears within `queueTimeout` takes the waiting client in.
TEST(LightSchedulingTest, WaiterTakesRoomThatAppearsInTime) {
  ScopedVariable work("DORVANE_LIGHT_WORK_MS", 300);
  RunningServer server(settings(10, 1, 1, 60000));
  ASSERT_TRUE(server.running());
  auto clients = connectClients(server.port(), 3);
  for (auto& client : clients) ASSERT_TRUE(client->send("PING\n"));
  for (auto& client : clients) EXPECT_EQ(client->readLine(kReplyMs), "PONG");
}

// One worker, one queue place, each request holding the worker for a work
// time: two clients fill both, then two more wait in line, the older one
// sent a moment before the newer. The room the first answer makes goes to
// the older waiter, which keeps it although its wait runs out before its
// answer comes; the newer one gets "BUSY" at its deadline. The pauses
// between the sends only put the requests in order.
TEST(LightSchedulingTest, RoomGoesToTheOldestWaiterWhichKeepsItPastItsDeadline) {
  constexpr int kWorkMs = 800, kGapMs = 250, kTimeoutMs = 1000;
  ScopedVariable work("DORVANE_LIGHT_WORK_MS", kWorkMs);
  ScopedVariable noDrain("DORVANE_LIGHT_DRAIN_MS", 0);
  RunningServer server(settings(8, 1, 1, kTimeoutMs));
  ASSERT_TRUE(server.running());
  auto held = connectClients(server.port(), 2);
  LineClient older(server.port());
  LineClient newer(server.port());
  for (auto& client : held) ASSERT_TRUE(client->send("PING\n"));
  std::this_thread::sleep_for(milliseconds(kGapMs));
  ASSERT_TRUE(older.send("PING\n"));
  std::this_thread::sleep_for(milliseconds(kGapMs));
  ASSERT_TRUE(newer.send("PING\n"));

  EXPECT_EQ(newer.readLine(kReplyMs), "BUSY");
  EXPECT_EQ(older.readLine(kReplyMs), "PONG");
  for (auto& client : held) EXPECT_EQ(client->readLine(kReplyMs), "PONG");
  EXPECT_TRUE(destroyedPromptly(server));
}

// One worker and one queue place, each request holding the worker for a
// work time. A client's first request is answered while it does not read;
// then two others hold the worker and the queue place (a third, waiting in
// line, hears "BUSY" once they do), and the client pipelines far more
// requests than the server reads at once. Its next request waits and gets
// "BUSY" at its deadline. When the client reads, once the server has hung
// up, it finds the reply it was owed, then "BUSY", then an orderly end, not
// a reset that would drop them with the requests left unread.
TEST(LightSchedulingTest, BusyAtTheDeadlineReachesAPipeliningClientBeforeAnOrderlyEnd) {
  constexpr int kWorkMs = 3000, kTimeoutMs = 300, kFloodRequests = 20000;
  ScopedVariable work("DORVANE_LIGHT_WORK_MS", kWorkMs);
  ScopedVariable noDrain("DORVANE_LIGHT_DRAIN_MS", 0);
  RunningServer server(settings(8, 1, 1, kTimeoutMs));
  ASSERT_TRUE(server.running());
  LineClient pipelining(server.port());
  ASSERT_TRUE(pipelining.send("PING\n"));
  pollfd answered{pipelining.fd(), POLLIN, 0};
  ASSERT_EQ(poll(&answered, 1, kWorkMs + kReplyMs), 1);

  auto holders = connectClients(server.port(), 3);
  std::vector<pollfd> replies;
  for (auto& client : holders) {
    ASSERT_TRUE(client->send("PING\n"));
    replies.push_back({client->fd(), POLLIN, 0});
  }
  ASSERT_EQ(poll(replies.data(), replies.size(), kReplyMs), 1);

  std::string flood;
  for (int i = 0; i < kFloodRequests; ++i) flood += "PING\n";
  EXPECT_TRUE(pipelining.send(flood));
  ASSERT_TRUE(pipelining.hungUpByServer(kReplyMs));
  EXPECT_EQ(pipelining.readLine(kReplyMs), "PONG");
  EXPECT_EQ(pipelining.readLine(kReplyMs), "BUSY");
  EXPECT_EQ(endingOf(pipelining, kReplyMs), Ending::kOrderly);
}

// With no time to wait, the requests beyond the worker and the queue place
// are answered "BUSY" at once and leave the line with their connections:
// once the first request is answered, the next one finds the queue place
// free instead of behind the requests of clients that are gone.
TEST(LightSchedulingTest, RequestAnsweredBusyLeavesTheLine) {
  constexpr int kWorkMs = 600;
  ScopedVariable work("DORVANE_LIGHT_WORK_MS", kWorkMs);
  ScopedVariable noDrain("DORVANE_LIGHT_DRAIN_MS", 0);
  RunningServer server(settings(12, 1, 1, 0));
  ASSERT_TRUE(server.running());
  auto clients = connectClients(server.port(), 8);
  for (auto& client : clients) ASSERT_TRUE(client->send("PING\n"));
  std::vector<LineClient*> held;
  for (auto& client : clients) {
    if (!client->hungUpByServer(kWorkMs / 2)) held.push_back(client.get());
  }
  ASSERT_EQ(held.size(), 2u);
  // The first answer comes after one work time, the second after two.
  std::optional<std::string> first;
  const Clock::time_point start = Clock::now();
  while (!first && since(start) < milliseconds(kReplyMs)) {
    for (LineClient* client : held) {
      if (!first) first = client->readLine(10);
    }
  }
  ASSERT_EQ(first, "PONG");
  LineClient next(server.port());
  ASSERT_TRUE(next.send("PING\n"));
  EXPECT_EQ(next.readLine(kReplyMs), "PONG");
  EXPECT_TRUE(destroyedPromptly(server));
}

// With one worker, a client that sends nothing, one that sends a byte at a
// time without ever finishing a line and one that never reads its replies
// are each closed after their limit, while another client is answered all
// along; their connection slots are then free again.
TEST(LightSchedulingTest, IdleAndNonReadingClientsAreClosedAfterTheirLimits) {
  constexpr int kLimitMs = 500;
  ScopedVariable idle("DORVANE_LIGHT_IDLE_MS", kLimitMs);
  ScopedVariable send("DORVANE_LIGHT_SEND_MS", kLimitMs);
  RunningServer server(settings(4, 1, 1, 0));
  ASSERT_TRUE(server.running());
  const Clock::time_point start = Clock::now();
  LineClient silent(server.port());
  LineClient dripping(server.port());
  // INFO has the longest reply; a small buffer soon holds as many as it can.
  LineClient neverReads(server.port(), kSmallBuffer);
  ASSERT_GT(neverReads.sendUntilStalled(manyRequests("INFO\n"), 300), 0u);
  LineClient pinger(server.port());

  bool silentClosed = false, drippingClosed = false, neverReadsClosed = false;
  int answered = 0;
  while (!(silentClosed && drippingClosed && neverReadsClosed) && since(start) < kPromptly * 4) {
    ASSERT_TRUE(served(pinger)) << "after " << answered << " answers";
    ++answered;
    dripping.send("P");
    if (!silentClosed && silent.hungUpByServer(0)) {
      silentClosed = true;
      EXPECT_GE(since(start), milliseconds(kLimitMs));
    }
    drippingClosed = drippingClosed || dripping.hungUpByServer(0);
    neverReadsClosed = neverReadsClosed || neverReads.hungUpByServer(0);
    std::this_thread::sleep_for(milliseconds(20));
  }
  EXPECT_TRUE(silentClosed);
  EXPECT_TRUE(drippingClosed);
  EXPECT_TRUE(neverReadsClosed);
  EXPECT_GE(since(start), milliseconds(kLimitMs));

  // The three slots are free: three new clients are admitted and answered.
  auto next = connectClients(server.port(), 3);
  for (auto& client : next) EXPECT_TRUE(served(*client));
  EXPECT_TRUE(destroyedPromptly(server));
}

// Without a drain, destroy closes every client at once, whichever state it
// is in.
TEST(LightSchedulingTest, DestroyClosesEveryClientWhateverItIsDoing) {
  ScopedVariable noDrain("DORVANE_LIGHT_DRAIN_MS", 0);
  {
    SCOPED_TRACE("reading, sending, lingering");
    RunningServer server(settings(10, 2, 1, 60000));
    ASSERT_TRUE(server.running());
    LineClient idle(server.port());
    ASSERT_TRUE(served(idle));
    LineClient midLine(server.port());
    ASSERT_TRUE(served(midLine));
    ASSERT_TRUE(midLine.send("PIN"));
    LineClient neverReads(server.port(), kSmallBuffer);
    EXPECT_GT(neverReads.sendUntilStalled(manyRequests("INFO\n"), 300), 0u);
    LineClient quitting(server.port());
    ASSERT_TRUE(quitting.send("QUIT\n"));
    ASSERT_EQ(quitting.readLine(kReplyMs), "BYE");

    EXPECT_TRUE(destroyedPromptly(server));
    for (LineClient* client : {&idle, &midLine, &neverReads, &quitting})
      EXPECT_TRUE(client->closedByServer());
  }
  {
    SCOPED_TRACE("answered, queued, waiting for room");
    ScopedVariable work("DORVANE_LIGHT_WORK_MS", kForeverMs);
    RunningServer server(settings(10, 1, 1, kForeverMs));
    ASSERT_TRUE(server.running());
    auto clients = connectClients(server.port(), 3);
    for (auto& client : clients) ASSERT_TRUE(client->send("PING\n"));
    EXPECT_TRUE(clients[2]->silentFor(200));

    EXPECT_TRUE(destroyedPromptly(server));
    for (auto& client : clients) EXPECT_TRUE(client->closedByServer());
  }
  {
    // The workers stop before the loops whose inboxes they post to are
    // gone: with several loops, a late post into a loop destroyed before
    // the others is what the address sanitizer sees.
    SCOPED_TRACE("many requests queued for the workers");
    ScopedVariable work("DORVANE_LIGHT_WORK_MS", 1);
    RunningServer server(settings(400, 8, 400, kForeverMs));
    ASSERT_TRUE(server.running());
    auto clients = connectClients(server.port(), 300);
    for (auto& client : clients) ASSERT_TRUE(client->send("PING\n"));
    std::vector<pollfd> entries;
    for (auto& client : clients) entries.push_back({client->fd(), POLLIN, 0});
    ASSERT_GT(poll(entries.data(), entries.size(), kReplyMs), 0);

    EXPECT_TRUE(destroyedPromptly(server));
    for (auto& client : clients) EXPECT_TRUE(client->closedByServer());
  }
}

}  // namespace
}  // namespace lighttest
