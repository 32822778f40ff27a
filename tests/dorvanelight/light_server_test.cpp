// The stand-in recognition library over real TCP on 127.0.0.1.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "dorvane_light_api_server.h"
#include "dorvanelight/light_client.h"

namespace lighttest {
namespace {

// Exercises the library both through its C calls and through a socket client, comparing replies
// and printed messages as exact text. The request tests each get their own server from a fixture,
// send raw bytes and read one line per request. The create tests call the C function with both
// output streams captured, because a refusal shows only as a null server and a printed line. The
// function below builds the expected VERSION reply from the library's own calls, so those tests
// compare the socket's answer with what the calls report.
std::string versionReply() {
  // A number that the call left unset would show as -1 in the text and match no expected reply.
  int major = -1, minor = -1, release = -1;
  dorvaneLight_getVersion(&major, &minor, &release);
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(release) + " " +
         dorvaneLight_getBuildSHA1();
}

TEST(DorvaneLightInfoTest, VersionAndBuildTextAreFixed) {
  int major = -1, minor = -1, release = -1;
  EXPECT_EQ(dorvaneLight_getVersion(&major, &minor, &release), DORVANE_LIGHT_SUCCESS);
  // The literal pins the version numbers. The VERSION replies in other tests are compared with
  // versionReply(), which would follow a changed library without failing.
  EXPECT_EQ(versionReply(), "2.4.1 standin-9f3c2a1");
}

// The daemon logs the build text without copying it: the text belongs to the
// library and stays as it was while servers come and go.
TEST(DorvaneLightInfoTest, BuildTextOutlivesServersUnchanged) {
  const char* text = dorvaneLight_getBuildSHA1();
  ASSERT_NE(text, nullptr);
  {
    // The inner block ends the server's life before the text is looked at again.
    RunningServer server(settings(1, 1, 1, 0));
    ASSERT_TRUE(server.running());
    LineClient client(server.port());
    ASSERT_TRUE(client.send("VERSION\n"));
    EXPECT_EQ(client.readLine(), versionReply());
  }
  EXPECT_STREQ(text, "standin-9f3c2a1");
  // This compares addresses, not characters: a second call has to hand out the very same text, not
  // an equal one elsewhere.
  EXPECT_EQ(dorvaneLight_getBuildSHA1(), text);
}

class LightServerRequestTest : public ::testing::Test {
 protected:
  // The test framework builds a new fixture object for each test, so no test sees connections left
  // by another. A member initializer cannot stop a test, which is why each one first asserts
  // running().
  RunningServer server{settings(4, 2, 3, 0)};
};

TEST_F(LightServerRequestTest, AnswersEachRequestWithOneLine) {
  ASSERT_TRUE(server.running());
  // The four settings all differ, so a reply that swapped two of them, such as threads and queue,
  // would not match.
  const std::string info =
      "port=" + std::to_string(server.port()) + " conns=4 threads=2 queue=3 timeout=0";
  // One CR directly before the line feed belongs to the line end; any other CR stays in the
  // request. So "PING\r\n" is PING, while "PING\r\r\n" leaves "PING\r" and is unknown. The row
  // with a NUL gives its length of 6, since a string built from the bare literal would end after
  // "PI".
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
  // All rows share one connection, which also shows that an unknown request does not close it.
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
  // The pause checks that half a request gets no reply, and gives the server time to read "PI"
  // apart from the rest.
  ASSERT_TRUE(client.silentFor(100));
  // This one send finishes PING, carries all of QUIX and begins VERSION, so line ends and send
  // boundaries do not coincide.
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
  // The PING travels in the same send as QUIT, yet the connection has to end after BYE with no
  // PONG.
  ASSERT_TRUE(client.send("QUIT\nPING\n"));
  EXPECT_EQ(client.readLine(), "BYE");
  EXPECT_TRUE(client.closedByServer());
}

TEST_F(LightServerRequestTest, LineOverMaximumIsRefusedAndCloses) {
  ASSERT_TRUE(server.running());
  const std::string longest(4096, 'A');
  // The limit of 4096 counts the request without its line end: 4096 bytes plus CR and LF pass, but
  // with two CRs one counts as content and makes 4097. The endless line has no line feed at all,
  // so its refusal cannot wait for one.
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
    // Each row needs a new client, because some rows end with the server closing the connection.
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
  // The silent client holds no worker while it sends nothing.
  LineClient silent(server.port());
  ASSERT_TRUE(silent.connected());
  // Three visits outnumber the two workers: if a client that left mid-line kept its worker, a
  // later client would find none free.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    LineClient garbage(server.port());
    // 3000 bytes stay under the line limit, so the answer is the one for an unknown request. The
    // two bytes after the line feed start a line that is never finished.
    ASSERT_TRUE(garbage.send(std::string(3000, '\x01') + "\n\x7f\x80"));
    EXPECT_EQ(garbage.readLine(), "ERR unknown request");
    // Leaves mid-line; the server goes on with the next client.
  }
  LineClient other(server.port());
  EXPECT_TRUE(served(other));
  EXPECT_TRUE(silent.silentFor(50));
}

// What a create call prints: nothing on standard output, one line on
// standard error.
struct CreateOutput {
  // Null when create refused. Otherwise the caller has to destroy it, as this struct does not.
  DorvaneLightServer* server;
  std::string out;
  std::string err;
};

// The framework allows one capture per stream at a time, so calls must not nest, and both captures
// have to be collected before the next call.
CreateOutput createCapturing(DorvaneLightServerConfig* config) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  DorvaneLightServer* server = dorvaneLightServer_create(config);
  std::string err = testing::internal::GetCapturedStderr();
  return {server, testing::internal::GetCapturedStdout(), err};
}

// A free port, taken by an ordinary listening socket or by a first server.
TEST(LightServerCreateTest, RefusesTakenPortNamingItAndTheSystemError) {
  testutil::PortHolder holder;
  ASSERT_NE(holder.port(), 0);
  RunningServer first(settings(1, 1, 1, 0));
  ASSERT_TRUE(first.running());
  for (int port : {holder.port(), first.port()}) {
    SCOPED_TRACE(port);
    // Everything but the port is in range, so the port alone can cause the refusal.
    DorvaneLightServerConfig config{port, 1, 1, 1, 0};
    const CreateOutput created = createCapturing(&config);
    EXPECT_EQ(created.server, nullptr);
    EXPECT_EQ(created.err, "dorvaneLight: cannot listen on port " + std::to_string(port) +
                               ": Address already in use\n");
    EXPECT_EQ(created.out, "");
  }
}

TEST(LightServerCreateTest, RefusesOutOfRangeSettingsNamingTheFirst) {
  // The rows about other settings need a usable port, or the port would be named first.
  const int port = testutil::freePort();
  // Settings are checked in field order and only the first bad one is named: the last row breaks
  // all five and expects just the port. No row exceeds 2147483647, which is the most an int holds.
  const struct {
    DorvaneLightServerConfig config;
    std::string why;
  } cases[] = {
      {{0, 1, 1, 1, 0}, "setting port=0 is out of range 1..65535"},
      {{-1, 1, 1, 1, 0}, "setting port=-1 is out of range 1..65535"},
      {{65536, 1, 1, 1, 0}, "setting port=65536 is out of range 1..65535"},
      {{port, 0, 1, 1, 0}, "setting conns=0 is out of range 1..2147483647"},
      {{port, -5, 1, 1, 0}, "setting conns=-5 is out of range 1..2147483647"},
      {{port, 1, 0, 1, 0}, "setting threads=0 is out of range 1..1024"},
      {{port, 1, 1025, 1, 0}, "setting threads=1025 is out of range 1..1024"},
      {{port, 1, 1, 0, 0}, "setting threadQueueSize=0 is out of range 1..2147483647"},
      {{port, 1, 1, 1, -1}, "setting queueTimeout=-1 is out of range 0..2147483647"},
      {{0, 0, 0, 0, -1}, "setting port=0 is out of range 1..65535"},
  };
  // Copied, since the table is const and create takes a pointer to a modifiable config.
  for (auto c : cases) {
    SCOPED_TRACE(c.why);
    const CreateOutput created = createCapturing(&c.config);
    EXPECT_EQ(created.server, nullptr);
    EXPECT_EQ(created.err, "dorvaneLight: " + c.why + "\n");
    EXPECT_EQ(created.out, "");
  }
  const CreateOutput none = createCapturing(nullptr);
  EXPECT_EQ(none.server, nullptr);
  EXPECT_EQ(none.err, "dorvaneLight: no settings given\n");
}

TEST(LightServerCreateTest, SuccessfulCreatePrintsNothing) {
  DorvaneLightServerConfig config = settings(1, 1, 1, 0);
  CreateOutput created{nullptr, "", ""};
  // Another process may take the port between freePort() and create, so a refused attempt is
  // repeated with a new port.
  for (int attempt = 0; attempt < 20 && created.server == nullptr; ++attempt) {
    config.port = testutil::freePort();
    // Each attempt replaces the captured text, so the message of a refused attempt does not count
    // against the successful one.
    created = createCapturing(&config);
  }
  ASSERT_NE(created.server, nullptr);
  EXPECT_EQ(created.out + created.err, "");
  EXPECT_EQ(dorvaneLightServer_destroy(created.server), DORVANE_LIGHT_SUCCESS);
}

TEST(LightServerCreateTest, DestroyFreesThePortAndRefusesNull) {
  RunningServer first(settings(1, 1, 1, 0));
  ASSERT_TRUE(first.running());
  LineClient client(first.port());
  // With a served client still connected, destroy closes a live connection, whose remains TCP can
  // keep on the port for a while. The second create has to succeed on that port all the same.
  ASSERT_TRUE(served(client));
  EXPECT_EQ(first.destroy(), DORVANE_LIGHT_SUCCESS);

  DorvaneLightServerConfig config{first.port(), 1, 1, 1, 0};
  DorvaneLightServer* second = dorvaneLightServer_create(&config);
  EXPECT_NE(second, nullptr);
  EXPECT_EQ(dorvaneLightServer_destroy(second), DORVANE_LIGHT_SUCCESS);
  EXPECT_NE(dorvaneLightServer_destroy(nullptr), DORVANE_LIGHT_SUCCESS);
}

// The connection loops this run's servers must have: what the command line's
// --expect-loops=N says (the copy of the suite meant to run with several
// loops passes it), otherwise one, as a small server on any machine gets.
size_t expectedLoops() {
  std::ifstream file("/proc/self/cmdline");
  const std::string cmdline((std::istreambuf_iterator<char>(file)),
                            std::istreambuf_iterator<char>());
  const std::string flag = std::string(1, '\0') + "--expect-loops=";
  const size_t at = cmdline.find(flag);
  return at == std::string::npos ? 1 : std::stoul(cmdline.substr(at + flag.size()));
}

// The process's thread count once it is `expected`, or after ten seconds:
// a joined thread's task can still be listed for a moment (under qemu-user
// for several milliseconds).
size_t threadCountOnceItIs(size_t expected) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  size_t count = lighttest::threadCount();
  while (count != expected && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    count = lighttest::threadCount();
  }
  return count;
}

// A server with one worker starts one thread per connection loop besides
// it, and destroy joins them all: a run meant for several loops that got
// one (its environment lost on the way) fails here.
TEST(LightLoopsTest, ServerRunsTheLoopsItIsAskedFor) {
  // A sanitizer's runtime starts a thread of its own with the first one;
  // the count is taken once that first one has left the task list.
  pid_t first = 0;
  std::thread([&first] { first = gettid(); }).join();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::filesystem::exists("/proc/self/task/" + std::to_string(first)) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const size_t before = lighttest::threadCount();
  RunningServer server(settings(8, 1, 1, 0));
  ASSERT_TRUE(server.running());
  EXPECT_EQ(lighttest::threadCount() - before, expectedLoops() + 1);
  // One client for each loop, handed out in turn, and one more.
  std::vector<std::unique_ptr<LineClient>> clients;
  for (size_t i = 0; i <= expectedLoops(); ++i) {
    clients.push_back(std::make_unique<LineClient>(server.port()));
    EXPECT_TRUE(served(*clients.back())) << i;
  }
  EXPECT_EQ(server.destroy(), DORVANE_LIGHT_SUCCESS);
  EXPECT_EQ(threadCountOnceItIs(before), before);
}

// Clients that arrive in a burst, faster than the loops they are handed to
// can take them in: exactly `conns` of them are served, the others refused.
TEST(LightServerLimitsTest, BurstOfClientsAdmitsExactlyConns) {
  constexpr int kConns = 2;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    RunningServer server(settings(kConns, 2, 8, 0));
    ASSERT_TRUE(server.running());
    std::vector<std::unique_ptr<LineClient>> clients;
    for (int i = 0; i < 30; ++i) clients.push_back(std::make_unique<LineClient>(server.port()));
    int answered = 0, refused = 0;
    for (auto& client : clients) {
      if (!client->send("PING\n")) continue;
      const std::optional<std::string> reply = client->readLine();
      answered += reply == "PONG" ? 1 : 0;
      refused += reply == "BUSY" ? 1 : 0;
    }
    EXPECT_EQ(answered, kConns);
    EXPECT_EQ(answered + refused, 30);
  }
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
  // The third client has sent nothing: the refusal answers the connection itself, not a request.
  EXPECT_EQ(third.readLine(), "BUSY");
  EXPECT_TRUE(third.closedByServer());

  ASSERT_TRUE(first.send("QUIT\n"));
  ASSERT_EQ(first.readLine(), "BYE");
  ASSERT_TRUE(first.closedByServer());
  // The server counts the connection off right after closing it.
  bool servedAfterLeave = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // A try that comes too early is turned away and closed, so each pass connects anew. The deadline
  // turns a place that is never freed into a failure instead of a hang.
  while (!servedAfterLeave && std::chrono::steady_clock::now() < deadline) {
    LineClient next(server.port());
    servedAfterLeave = served(next);
  }
  EXPECT_TRUE(servedAfterLeave);
}

}  // namespace
}  // namespace lighttest
