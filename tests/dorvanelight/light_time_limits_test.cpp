// The stand-in's idle and send limits as a client sees them, over real TCP on
// 127.0.0.1: when each one runs out, what it is counted from, and how the
// connection ends (an orderly close for an idle client, a reset for a reply
// that was never taken). The library's variables shorten the limits; the
// bounds leave seconds for a busy machine.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "dorvane_light_api_server.h"
#include "dorvanelight/light_client.h"

namespace lighttest {
namespace {

// Longer than any of these tests lasts.
constexpr int kLongMs = 600000;
// Time a close may take beyond its limit on a busy machine.
constexpr int kMarginMs = 5000;
// Time a reset may take once a client's requests stalled: a slow machine
// (a sanitizer build) may still be answering the requests it read before
// its replies back up and the send limit starts.
constexpr int kBackedUpMs = 30000;

enum class Behaviour {
  kSendsHalfALine,
  kNeverReads,  // sends requests until their replies wait for room
};

struct EndCase {
  const char* name;
  Behaviour behaviour;
  int idleMs;
  int sendMs;
  Ending ending;
};

// Each limit closes the connection once it ran out, and only then: a client
// without a complete request is closed in order, one that does not take its
// replies is reset. The other limit is set out of reach, so that only the one
// under test can end the connection.
TEST(LightTimeLimitsTest, EachLimitEndsTheConnectionInItsOwnWay) {
  constexpr int kLimitMs = 500;
  const EndCase cases[] = {
      {"half a request", Behaviour::kSendsHalfALine, kLimitMs, kLongMs, Ending::kOrderly},
      {"reply never taken", Behaviour::kNeverReads, kLongMs, kLimitMs, Ending::kReset},
  };
  for (const EndCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedVariable idle("DORVANE_LIGHT_IDLE_MS", c.idleMs);
    ScopedVariable send("DORVANE_LIGHT_SEND_MS", c.sendMs);
    RunningServer server(settings(4, 1, 4, 0));
    ASSERT_TRUE(server.running());
    const Clock::time_point start = Clock::now();
    LineClient client(server.port(), kSmallBuffer);
    ASSERT_TRUE(client.connected());
    if (c.behaviour == Behaviour::kSendsHalfALine) {
      ASSERT_TRUE(client.send("PIN"));
    } else {
      ASSERT_GT(lighttest::backUpReplies(client, server), 0u);
    }

    EXPECT_EQ(endingOf(client, kLimitMs + kBackedUpMs), c.ending);
    EXPECT_GE(since(start), milliseconds(kLimitMs));
  }
}

// A client that connects to a fresh server and sends nothing is closed at
// the idle limit, though nothing else happens on the server to wake it.
TEST(LightTimeLimitsTest, LoneSilentClientIsClosedAtTheIdleLimit) {
  constexpr int kIdleMs = 500;
  ScopedVariable idle("DORVANE_LIGHT_IDLE_MS", kIdleMs);
  RunningServer server(settings(4, 1, 4, 0));
  ASSERT_TRUE(server.running());
  const Clock::time_point start = Clock::now();
  LineClient client(server.port());
  ASSERT_TRUE(client.connected());
  EXPECT_EQ(endingOf(client, kIdleMs + kMarginMs), Ending::kOrderly);
  EXPECT_GE(since(start), milliseconds(kIdleMs));
}

// The send limit runs from the first moment a reply could not go out: a
// client that keeps reading a little, every 100 ms, without ever taking what
// waits, is reset at the limit all the same.
TEST(LightTimeLimitsTest, SendLimitIsNotRestartedByAClientThatReadsALittle) {
  // Longer than backUpReplies may take to see that the server stopped
  // reading, so that the client reads a little for a while before the reset.
  constexpr int kSendMs = 2000;
  ScopedVariable idle("DORVANE_LIGHT_IDLE_MS", kLongMs);
  ScopedVariable send("DORVANE_LIGHT_SEND_MS", kSendMs);
  RunningServer server(settings(2, 1, 4, 0));
  ASSERT_TRUE(server.running());
  const Clock::time_point start = Clock::now();
  LineClient client(server.port(), kSmallBuffer);
  ASSERT_GT(lighttest::backUpReplies(client, server), 0u);
  const Clock::time_point backedUp = Clock::now();

  size_t trickled = 0;
  while (!client.hungUpByServer(100) && since(backedUp) < milliseconds(kSendMs + kBackedUpMs)) {
    char few[16];
    const ssize_t n = recv(client.fd(), few, sizeof few, MSG_DONTWAIT);
    if (n > 0) trickled += static_cast<size_t>(n);
  }
  EXPECT_GT(trickled, 0u);
  EXPECT_GE(since(start), milliseconds(kSendMs));
  EXPECT_LT(since(backedUp), milliseconds(kSendMs + kBackedUpMs));
  EXPECT_EQ(endingOf(client, 0), Ending::kReset);
}

// The idle limit counts from the last reply, not from the connection's
// start: a client that asks every 250 ms stays for several limits, and once
// it falls silent it is closed one limit after its last request.
TEST(LightTimeLimitsTest, IdleLimitRestartsAfterEachAnsweredRequest) {
  constexpr int kIdleMs = 1500;
  ScopedVariable idle("DORVANE_LIGHT_IDLE_MS", kIdleMs);
  RunningServer server(settings(2, 1, 4, 0));
  ASSERT_TRUE(server.running());
  LineClient client(server.port());
  const Clock::time_point start = Clock::now();
  Clock::time_point lastAsked = start;
  while (since(start) < milliseconds(2 * kIdleMs)) {
    lastAsked = Clock::now();
    ASSERT_TRUE(served(client)) << "after " << since(start).count() << " ms";
    // Paces the requests; nothing waits on this sleep.
    std::this_thread::sleep_for(milliseconds(250));
  }
  lastAsked = Clock::now();
  ASSERT_TRUE(served(client));
  const Clock::time_point answered = Clock::now();

  EXPECT_EQ(endingOf(client, kIdleMs + kMarginMs), Ending::kOrderly);
  EXPECT_GE(since(lastAsked), milliseconds(kIdleMs));
  EXPECT_LT(since(answered), milliseconds(kIdleMs + kMarginMs));
}

}  // namespace
}  // namespace lighttest
