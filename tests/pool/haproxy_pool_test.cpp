// Three real daemons behind a real HAProxy that runs the shipped sample
// configuration (packaging/haproxy/dorvane-pool.cfg) on loopback: requests are
// spread over the pool, a killed daemon is taken out within the sample's check
// timing with no failed request afterwards, a restarted one is taken back in,
// with every daemon down a client's connection is closed at once, and a
// rolling restart of every daemon under slow requests loses none. The
// sample's own front end must not clash with the daemons' ports.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>

#include "daemon/daemon_fixture.h"
#include "haproxy_process.h"
#include "pool_config.h"
#include "request_load.h"
#include "testutil/tcp_client.h"

namespace {

using daemontest::DaemonProcess;
using pooltest::HaproxyProcess;
using pooltest::PoolServer;
using pooltest::ServerState;
using pooltest::ServerStates;
using std::chrono::duration_cast;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

const int kPoolSize = 3;
const int kThreads = 4;
const int kQueueSize = 16;
const int kQueueTimeoutMs = 1000;
// Clients that keep the pool busy while a daemon dies. Each has one request
// in flight at most, so at most this many can fail with the daemon.
const int kLoadClients = 4;
// HAProxy waits this long before it tries a refused connection again on the
// same server; a connection it redispatches to another server does not wait.
const milliseconds kRetryTurnaround{1000};
// Requests of one round through the front end, enough to reach every daemon.
const int kRoundRequests = 10 * kPoolSize;
// What a state change may take beyond the check timing on busy cores.
const milliseconds kCheckSlack{3000};
// A client of a pool with no daemon left is closed well within this; held
// in HAProxy's queue instead, it would wait for the sample's timeout queue.
const milliseconds kNoServerClose{5000};
const milliseconds kStateTimeout{30000};
const milliseconds kReplyTimeout{10000};
// The daemon's port when its settings name none, held by the main unit on a
// machine that runs the package.
const int kDaemonDefaultPort = 51000;

const pooltest::PoolConfig& sample() {
  static const pooltest::PoolConfig config(DORVANE_POOL_SAMPLE);
  return config;
}

// Replies to one round of INFO requests through the front end.
struct Round {
  std::map<int, int> byPort;  // replies per daemon port
  int failed = 0;
};

long long millisecondsSince(Clock::time_point start) {
  return duration_cast<milliseconds>(Clock::now() - start).count();
}

// The kernel's ephemeral port range on this machine, from which HAProxy's own
// connections to the daemons take their local ports.
std::pair<int, int> ephemeralPorts() {
  std::ifstream in("/proc/sys/net/ipv4/ip_local_port_range");
  std::pair<int, int> range{32768, 60999};
  in >> range.first >> range.second;
  return range;
}

// A clash shows only on the balancer's machine: the bind fails there while
// "systemctl reload haproxy" still reports success.
TEST(HaproxyPoolSample, GivesItsFrontEndAPortOfItsOwn) {
  const int port = sample().frontendPort();
  ASSERT_GT(port, 0) << "no bind line in the front end of " << DORVANE_POOL_SAMPLE;
  EXPECT_NE(port, kDaemonDefaultPort) << "the main unit's daemon listens there";
  const std::vector<int>& servers = sample().serverPorts();
  EXPECT_EQ(std::count(servers.begin(), servers.end(), port), 0) << "a server listens there";
  const std::pair<int, int> ephemeral = ephemeralPorts();
  EXPECT_TRUE(port < ephemeral.first || port > ephemeral.second)
      << "port " << port << " lies in the ephemeral range " << ephemeral.first << "-"
      << ephemeral.second << ": an outgoing connection may hold it";
}

class HaproxyPoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access(pooltest::kHaproxyPath, X_OK) != 0)
      GTEST_SKIP() << "no " << pooltest::kHaproxyPath
                   << " (Debian package haproxy, installed by scripts/bootstrap.sh)";
    ASSERT_TRUE(sample().valid()) << "cannot read the backend of " << DORVANE_POOL_SAMPLE;
    ASSERT_FALSE(dir.path().empty());
    for (int i = 0; i < kPoolSize; ++i) {
      servers.push_back({"dorvane" + std::to_string(i + 1), testutil::freePort()});
      daemons.emplace_back();
      ASSERT_NO_FATAL_FAILURE(startDaemon(i));
    }
    const std::string config = dir.file("haproxy.cfg");
    testutil::writeFile(config, sample().forTest(frontendPort, servers, dir.file("stats.sock")));
    haproxy = std::make_unique<HaproxyProcess>(dir.file("stats.sock"), sample().backend());
    ASSERT_TRUE(haproxy->start(config, haproxyLog, kStateTimeout)) << "haproxy did not start";
    ASSERT_TRUE(waitUntilAll(ServerState::IN)) << "the pool did not come up";
  }

  void TearDown() override {
    if (HasFailure()) std::cout << "haproxy's output:\n" << testutil::readFile(haproxyLog);
  }

  // Daemon i's settings: conns one above the sample's per-server maxconn, as
  // the sample's comments ask, so that its health check always gets in.
  DorvaneLightServerConfig settingsOf(int i) const {
    return {servers[i].port, sample().timing().maxconn + 1, kThreads, kQueueSize, kQueueTimeoutMs};
  }

  // Starts daemon i on its port and waits until it answers there directly.
  void startDaemon(int i) {
    const DorvaneLightServerConfig s = settingsOf(i);
    daemons[i] = std::make_unique<DaemonProcess>();
    ASSERT_TRUE(
        daemons[i]->start({"-p", std::to_string(s.port), "-c", std::to_string(s.conns), "-t",
                           std::to_string(s.threads), "-q", std::to_string(s.threadQueueSize), "-o",
                           std::to_string(s.queueTimeout)},
                          std::nullopt));
    ASSERT_EQ(daemontest::requestLine(s.port, "PING", daemontest::kStartTimeout), "PONG");
  }

  bool waitUntil(int i, ServerState state) {
    const std::string& name = servers[i].name;
    return haproxy->waitForStates(
        [&](const ServerStates& states) {
          return states.count(name) != 0 && states.at(name) == state;
        },
        kStateTimeout);
  }

  bool waitUntilAll(ServerState state) {
    for (int i = 0; i < kPoolSize; ++i)
      if (!waitUntil(i, state)) return false;
    return true;
  }

  // Kills daemon i and waits until the balancer has taken it out; returns
  // the milliseconds from the kill.
  long long killAndWaitUntilOut(int i) {
    const Clock::time_point killed = Clock::now();
    daemons[i]->kill();
    EXPECT_TRUE(waitUntil(i, ServerState::OUT)) << servers[i].name << " was not taken out";
    return millisecondsSince(killed);
  }

  // One round of INFO requests, one connection each, every reply checked
  // against the settings of the daemon whose port it names.
  Round askRound() {
    Round round;
    for (int n = 0; n < kRoundRequests; ++n) {
      const std::optional<std::string> reply =
          pooltest::askOnce(frontendPort, "INFO", kReplyTimeout);
      const int i = indexOfPort(pooltest::portOf(reply));
      if (i < 0) {
        ++round.failed;
        continue;
      }
      EXPECT_EQ(reply, daemontest::infoReply(settingsOf(i)));
      ++round.byPort[servers[i].port];
    }
    return round;
  }

  int indexOfPort(int port) const {
    for (int i = 0; i < kPoolSize; ++i)
      if (servers[i].port == port) return i;
    return -1;
  }

  testutil::TempDir dir;
  const std::string haproxyLog = dir.file("haproxy.log");
  const int frontendPort = testutil::freePort();
  std::vector<PoolServer> servers;
  std::vector<std::unique_ptr<DaemonProcess>> daemons;
  std::unique_ptr<HaproxyProcess> haproxy;
};

TEST_F(HaproxyPoolTest, SpreadsRequestsOverEveryDaemon) {
  Round round = askRound();
  EXPECT_EQ(round.failed, 0);
  for (const PoolServer& server : servers)
    EXPECT_GT(round.byPort[server.port], 0) << server.name << " got no request";
}

TEST_F(HaproxyPoolTest, TakesAKilledDaemonOutWithinItsChecksAndFailsNoRequestAfter) {
  pooltest::RequestLoad load;
  load.start(frontendPort, kLoadClients);
  ASSERT_TRUE(load.waitForAnswers(20, kStateTimeout));
  const pooltest::RequestLoad::Tally beforeKill = load.tally();
  const long long detectionMs = killAndWaitUntilOut(0);
  const pooltest::RequestLoad::Tally end = load.stop();
  const int failed = end.failed - beforeKill.failed;
  std::cout << "killed " << servers[0].name << " taken out after " << detectionMs
            << " ms (checks allow " << sample().timing().takeOutWithin().count() << " ms); "
            << failed << " of " << end.sent - beforeKill.sent << " requests from " << kLoadClients
            << " clients failed in that window; the slowest request took " << end.slowest.count()
            << " ms\n";
  EXPECT_EQ(beforeKill.failed, 0);
  EXPECT_LE(detectionMs, (sample().timing().takeOutWithin() + kCheckSlack).count());
  EXPECT_LE(failed, kLoadClients) << "only requests in flight at the kill may fail";
  EXPECT_LT(end.slowest.count(), kRetryTurnaround.count())
      << "a client waited for a retry on the dead daemon";

  const Round after = askRound();
  EXPECT_EQ(after.failed, 0);
  EXPECT_EQ(after.byPort.count(servers[0].port), 0u);
}

TEST_F(HaproxyPoolTest, TakesARestartedDaemonBackIn) {
  killAndWaitUntilOut(0);
  ASSERT_NO_FATAL_FAILURE(startDaemon(0));
  const Clock::time_point serving = Clock::now();
  ASSERT_TRUE(waitUntil(0, ServerState::IN)) << servers[0].name << " was not taken back in";
  const long long backMs = millisecondsSince(serving);
  std::cout << "restarted " << servers[0].name << " taken back in " << backMs
            << " ms after it served again (checks allow "
            << sample().timing().takeBackWithin().count() << " ms)\n";
  EXPECT_LE(backMs, (sample().timing().takeBackWithin() + kCheckSlack).count());

  Round round = askRound();
  EXPECT_EQ(round.failed, 0);
  EXPECT_GT(round.byPort[servers[0].port], 0);
}

TEST_F(HaproxyPoolTest, ClosesAClientAtOnceWhenEveryDaemonIsDown) {
  for (int i = 0; i < kPoolSize; ++i) killAndWaitUntilOut(i);
  testutil::LineClient client(frontendPort);
  ASSERT_TRUE(client.connected());
  ASSERT_TRUE(client.send("INFO\n"));
  const Clock::time_point sent = Clock::now();
  EXPECT_EQ(client.readLine(static_cast<int>(kNoServerClose.count())), std::nullopt);
  EXPECT_TRUE(client.closedByServer(0)) << "the connection stayed open with no daemon behind it";
  std::cout << "with no daemon left the client was closed after " << millisecondsSince(sent)
            << " ms\n";
}

// How a rolling restart takes each daemon out: by its stop alone (the
// daemon's drain, the balancer's retries and health checks), or drained in
// the balancer first through its stats socket. The stop alone answers every
// request in work but may lose one on its way at that moment (a connection
// accepted whose request has not arrived, or one still in the backlog); a
// stop without the drain loses every request in work, about two a restart
// here. A daemon drained in the balancer first has none left to lose.
struct RollingRestart {
  const char* name;
  bool drainInBalancerFirst;
  int failuresAllowedPerRestart;
};

std::ostream& operator<<(std::ostream& out, const RollingRestart& r) { return out << r.name; }

// Requests that hold their worker this long, so that some are always in work
// when a daemon is told to stop.
const char kSlowRequestMs[] = "300";
const int kRollingLoadClients = 6;
const milliseconds kDrainTimeout{15000};

class HaproxyPoolRollingRestartTest : public HaproxyPoolTest,
                                      public ::testing::WithParamInterface<RollingRestart> {
 protected:
  // Set before any daemon or load thread starts; the daemons inherit it.
  void SetUp() override {
    setenv("DORVANE_LIGHT_WORK_MS", kSlowRequestMs, 1);
    HaproxyPoolTest::SetUp();
  }
  void TearDown() override {
    HaproxyPoolTest::TearDown();
    unsetenv("DORVANE_LIGHT_WORK_MS");
  }

  // Stops daemon i with SIGTERM, as systemctl stop does, and starts it again;
  // returns its exit status (nullopt: ended by the signal or not in time).
  std::optional<int> restart(int i) {
    const std::string& name = servers[i].name;
    if (GetParam().drainInBalancerFirst) {
      EXPECT_TRUE(haproxy->setServerState(name, "drain"));
      EXPECT_TRUE(haproxy->waitForStates(
          [&](const ServerStates&) { return haproxy->sessionsOf(name) == 0; }, kDrainTimeout))
          << name << " kept connections while drained";
    }
    daemons[i]->signal(SIGTERM);
    const std::optional<int> status = daemons[i]->waitForExit(kDrainTimeout);
    startDaemon(i);
    if (GetParam().drainInBalancerFirst) {
      EXPECT_TRUE(haproxy->setServerState(name, "ready"));
    }
    EXPECT_TRUE(waitUntil(i, ServerState::IN)) << name << " was not taken back in";
    return status;
  }
};

TEST_P(HaproxyPoolRollingRestartTest, LosesNoRequestInWork) {
  pooltest::RequestLoad load;
  load.start(frontendPort, kRollingLoadClients);
  ASSERT_TRUE(load.waitForAnswers(2 * kRollingLoadClients, kStateTimeout));
  std::string statuses;
  for (int i = 0; i < kPoolSize; ++i) {
    const std::optional<int> status = restart(i);
    statuses += " " + servers[i].name + ":" + (status ? std::to_string(*status) : "signal");
    const pooltest::RequestLoad::Tally sofar = load.tally();
    ASSERT_TRUE(load.waitForAnswers(sofar.sent - sofar.failed + kRollingLoadClients, kStateTimeout))
        << "the pool stopped answering after " << servers[i].name << "'s restart";
  }
  const pooltest::RequestLoad::Tally end = load.stop();
  std::cout << "rolling restart (" << GetParam().name << ") of " << kPoolSize << " daemons under "
            << kRollingLoadClients << " clients, " << kSlowRequestMs
            << " ms a request: " << end.failed << " of " << end.sent
            << " requests failed; exit statuses" << statuses << "\n";
  EXPECT_LE(end.failed, GetParam().failuresAllowedPerRestart * kPoolSize);
}

INSTANTIATE_TEST_SUITE_P(Ways, HaproxyPoolRollingRestartTest,
                         ::testing::Values(RollingRestart{"StopAlone", false, 1},
                                           RollingRestart{"DrainedInTheBalancerFirst", true, 0}),
                         [](const ::testing::TestParamInfo<RollingRestart>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
