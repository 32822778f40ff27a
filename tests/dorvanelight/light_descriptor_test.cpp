// The stand-in server against the process's descriptor limit: it raises its
// soft limit toward what `conns` needs, says so on standard error when the
// hard limit stops it short, and at the limit still answers every new client
// ("BUSY" and a close). Each server runs in a child process whose limit the
// test sets, so that the test's own clients do not count against it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dorvane_light_api_server.h"
#include "dorvanelight/light_client.h"

namespace lighttest {
namespace {

constexpr int kConns = 1000;
constexpr int kAnswerMs = 3000;

// Reads what arrives on fd until it has `size` bytes or nothing more comes
// within timeoutMs.
std::string readFor(int fd, size_t size, int timeoutMs) {
  std::string bytes;
  char chunk[512];
  pollfd entry{fd, POLLIN, 0};
  while (bytes.size() < size && poll(&entry, 1, timeoutMs) > 0) {
    const ssize_t n = read(fd, chunk, std::min(sizeof chunk, size - bytes.size()));
    if (n <= 0) break;
    bytes.append(chunk, static_cast<size_t>(n));
  }
  return bytes;
}

// A server with `conns` kConns in a forked child whose descriptor limit is
// set before the server is created. The child ends when this object goes
// (or the test process dies): it destroys the server once its control pipe
// closes. Its standard error goes to a pipe that stderrText() reads.
class ServerInChild {
 public:
  ServerInChild(rlim_t soft, rlim_t hard) {
    int control[2], report[2], errors[2];
    if (pipe2(control, O_CLOEXEC) != 0 || pipe2(report, O_CLOEXEC) != 0 ||
        pipe2(errors, O_CLOEXEC) != 0)
      return;
    child_ = fork();
    if (child_ == 0) {
      close(control[1]);
      close(report[0]);
      close(errors[0]);
      dup2(errors[1], STDERR_FILENO);
      serve(soft, hard, control[0], report[1]);
    }
    close(control[0]);
    close(report[1]);
    close(errors[1]);
    control_ = control[1];
    errors_ = errors[0];
    const std::string port = readFor(report[0], sizeof port_, 10000);
    if (port.size() == sizeof port_) port_ = *reinterpret_cast<const int*>(port.data());
    close(report[0]);
  }
  ~ServerInChild() {
    close(control_);
    if (child_ > 0) waitpid(child_, nullptr, 0);
    close(errors_);
  }
  ServerInChild(const ServerInChild&) = delete;
  ServerInChild& operator=(const ServerInChild&) = delete;

  int port() const { return port_; }
  // What the child wrote on standard error so far (the create call's lines).
  std::string stderrText() { return readFor(errors_, 4096, 100); }

 private:
  [[noreturn]] static void serve(rlim_t soft, rlim_t hard, int control, int report) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    const rlimit limit{soft, hard};
    DorvaneLightServer* server = nullptr;
    int port = 0;
    if (setrlimit(RLIMIT_NOFILE, &limit) == 0) {
      for (int attempt = 0; attempt < 20 && server == nullptr; ++attempt) {
        port = testutil::freePort();
        DorvaneLightServerConfig config{port, kConns, 2, 16, 0};
        server = dorvaneLightServer_create(&config);
      }
    }
    if (server == nullptr) port = 0;
    // A short write leaves the parent without a port, and the test fails there.
    const ssize_t written = write(report, &port, sizeof port);
    static_cast<void>(written);
    char byte;
    while (read(control, &byte, 1) > 0) {
    }
    if (server != nullptr) dorvaneLightServer_destroy(server);
    _exit(0);
  }

  pid_t child_ = -1;
  int control_ = -1;
  int errors_ = -1;
  int port_ = 0;
};

// What a new client heard within kAnswerMs: "PONG", "BUSY" (then closed), or
// nothing.
std::string answerTo(LineClient& client) {
  if (!client.send("PING\n")) return "not sent";
  const std::optional<std::string> reply = client.readLine(kAnswerMs);
  if (reply == "BUSY" && !client.closedByServer(kAnswerMs)) return "BUSY, not closed";
  return reply.value_or("nothing");
}

// 64 descriptors hold the server's own and a few dozen clients. Every client
// beyond them is answered "BUSY" at once, and once some leave, new clients
// are admitted again.
TEST(LightDescriptorTest, AtTheLimitEveryNewClientGetsAnAnswer) {
  ServerInChild child(64, 64);
  ASSERT_NE(child.port(), 0);
  EXPECT_EQ(child.stderrText(),
            "dorvaneLight: descriptor limit 64 is below the " + std::to_string(kConns + 80) +
                " that conns=" + std::to_string(kConns) + " needs; clients beyond it get BUSY\n");
  std::vector<std::unique_ptr<LineClient>> held;
  int busy = 0;
  for (int i = 0; i < 80; ++i) {
    SCOPED_TRACE(i);
    auto client = std::make_unique<LineClient>(child.port());
    const std::string answer = answerTo(*client);
    if (answer == "BUSY") {
      ++busy;
    } else {
      ASSERT_EQ(answer, "PONG");
      held.push_back(std::move(client));
    }
  }
  EXPECT_GT(busy, 0);
  ASSERT_FALSE(held.empty());

  held.resize(held.size() / 2);
  bool admitted = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!admitted && std::chrono::steady_clock::now() < deadline) {
    LineClient next(child.port());
    admitted = answerTo(next) == "PONG";
  }
  EXPECT_TRUE(admitted);
}

// A soft limit of 64 under a hard one that has room: the server raises it
// and serves 120 held clients and one more, without a word on standard error.
TEST(LightDescriptorTest, RaisesTheSoftLimitTowardWhatConnsNeeds) {
  rlimit current{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &current), 0);
  if (current.rlim_max < static_cast<rlim_t>(kConns + 80))
    GTEST_SKIP() << "hard descriptor limit " << current.rlim_max << " is too low";
  ServerInChild child(64, current.rlim_max);
  ASSERT_NE(child.port(), 0);
  std::vector<std::unique_ptr<LineClient>> held;
  for (int i = 0; i < 121; ++i) {
    held.push_back(std::make_unique<LineClient>(child.port()));
    ASSERT_TRUE(served(*held.back())) << i;
  }
  for (auto& client : held) EXPECT_TRUE(served(*client));
  EXPECT_EQ(child.stderrText(), "");
}

}  // namespace
}  // namespace lighttest
