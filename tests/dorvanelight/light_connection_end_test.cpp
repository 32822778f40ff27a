// How a connection with the stand-in ends when the client ends it, over real
// TCP on 127.0.0.1: a client that half-closes still gets its answers, and
// after "QUIT" the client reads "BYE" and an orderly end of stream, whether
// it stays quiet or goes on writing, and the server lets go of the
// connection within its linger cap.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "dorvane_light_api_server.h"
#include "dorvanelight/light_client.h"

namespace lighttest {
namespace {

// The server drops what a client sends after a closing reply for at most
// this long before it closes the connection.
constexpr int kLingerCapMs = 1000;
// Time a close may take beyond its limit on a busy machine.
constexpr int kMarginMs = 4000;

class LightConnectionEndTest : public ::testing::Test {
 protected:
  RunningServer server{settings(8, 2, 4, 0)};
};

struct HalfCloseCase {
  const char* name;
  std::vector<std::string> sends;  // sent one after the other, then the half-close
  std::vector<std::string> replies;
};

// The client's end of stream comes after its requests; every complete one
// is answered, in order, and the server then ends the connection.
TEST_F(LightConnectionEndTest, HalfClosedClientStillGetsEveryAnswer) {
  ASSERT_TRUE(server.running());
  const std::string info = testutil::infoReply(server.config());
  const HalfCloseCase cases[] = {
      {"one request", {"PING\n"}, {"PONG"}},
      {"pipelined requests",
       {"PING\nINFO\nping\nPING\n"},
       {"PONG", info, "ERR unknown request", "PONG"}},
      {"request split before the half-close", {"PI", "NG\n"}, {"PONG"}},
      {"unfinished line after a request", {"PING\nPIN"}, {"PONG"}},
      {"quit", {"QUIT\n"}, {"BYE"}},
  };
  for (const HalfCloseCase& c : cases) {
    SCOPED_TRACE(c.name);
    LineClient client(server.port());
    for (const std::string& bytes : c.sends) ASSERT_TRUE(client.send(bytes));
    ASSERT_EQ(shutdown(client.fd(), SHUT_WR), 0);
    for (const std::string& reply : c.replies) EXPECT_EQ(client.readLine(kReplyMs), reply);
    EXPECT_TRUE(client.closedByServer(kReplyMs));
  }
}

// A quiet client reads "BYE" and then the end of stream, well before the
// server would give up lingering.
TEST_F(LightConnectionEndTest, QuitSaysByeThenEndsTheStream) {
  ASSERT_TRUE(server.running());
  LineClient client(server.port());
  ASSERT_TRUE(client.send("QUIT\n"));
  EXPECT_EQ(client.readLine(kReplyMs), "BYE");
  EXPECT_EQ(endingOf(client, kLingerCapMs), Ending::kOrderly);
}

// A client that stays quiet after "BYE" without closing its socket holds its
// slot only for the server's short wait for quiet, far less than the linger
// cap: with room for one client, the next one is served soon after.
TEST(LightConnectionEndQuietTest, QuietClientAfterQuitFreesItsSlotSoon) {
  RunningServer server(settings(1, 1, 1, 0));
  ASSERT_TRUE(server.running());
  LineClient quitting(server.port());
  ASSERT_TRUE(quitting.send("QUIT\n"));
  ASSERT_EQ(quitting.readLine(kReplyMs), "BYE");
  const Clock::time_point bye = Clock::now();
  bool servedNext = false;
  while (!servedNext && since(bye) < milliseconds(kLingerCapMs + kMarginMs)) {
    LineClient next(server.port());
    servedNext = lighttest::served(next);
  }
  EXPECT_TRUE(servedNext);
  EXPECT_LT(since(bye), milliseconds(kLingerCapMs * 7 / 10));
}

// What a client that goes on writing after "QUIT" sees.
struct AfterQuit {
  std::string received;  // everything read before the end of stream
  Ending ending = Ending::kOpen;
  milliseconds endOfStream{};  // from the "QUIT" to the end of stream
  milliseconds closed{};       // from the "QUIT" to the first write the server refused
};

// Sends "QUIT", then writes requests every few milliseconds, reading as it
// goes, until a write fails because the server closed the connection (or
// the time runs out).
AfterQuit quitAndKeepWriting(LineClient& client, int timeoutMs) {
  AfterQuit seen;
  const Clock::time_point quit = Clock::now();
  if (!client.send("QUIT\n")) return seen;
  bool ended = false;
  while (since(quit) < milliseconds(timeoutMs)) {
    if (send(client.fd(), "PING\n", 5, MSG_NOSIGNAL | MSG_DONTWAIT) < 0 && errno != EAGAIN) {
      seen.closed = since(quit);
      return seen;
    }
    if (ended) {
      // Paces the writes; nothing waits on this sleep.
      std::this_thread::sleep_for(milliseconds(5));
      continue;
    }
    pollfd entry{client.fd(), POLLIN, 0};
    if (poll(&entry, 1, 5) <= 0) continue;
    char chunk[4096];
    const ssize_t n = recv(client.fd(), chunk, sizeof chunk, MSG_DONTWAIT);
    if (n > 0) {
      seen.received.append(chunk, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EAGAIN) continue;
    seen.ending = n == 0 && lighttest::endedInOrder(client) ? Ending::kOrderly : Ending::kReset;
    seen.endOfStream = since(quit);
    ended = true;
  }
  seen.closed = since(quit);
  return seen;
}

// The server drops what the client goes on sending, so no reply follows
// "BYE" and no reset spoils its delivery; the end of stream comes at once,
// long before the server stops lingering, and the server closes the
// connection when its linger cap runs out, however busily the client writes.
TEST_F(LightConnectionEndTest, ClientThatWritesOnAfterQuitGetsByeAndAnOrderlyEnd) {
  ASSERT_TRUE(server.running());
  LineClient client(server.port());
  ASSERT_TRUE(client.connected());
  const AfterQuit seen = quitAndKeepWriting(client, kLingerCapMs + kMarginMs);
  EXPECT_EQ(seen.received, "BYE\n");
  EXPECT_EQ(seen.ending, Ending::kOrderly);
  EXPECT_LT(seen.endOfStream, seen.closed - milliseconds(kLingerCapMs / 2));
  EXPECT_LT(seen.closed, milliseconds(kLingerCapMs + kMarginMs));
}

}  // namespace
}  // namespace lighttest
