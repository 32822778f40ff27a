#include "request_load.h"

#include <algorithm>
#include <cstdlib>

#include "testutil/tcp_client.h"

namespace pooltest {

namespace {

// A client's wait for one reply; far above what a request through the pool
// takes, even under a sanitizer on busy cores.
const std::chrono::milliseconds kReplyTimeout{10000};
// Each client starts a request at most this often, so that a few seconds of
// load leave a few thousand closed connections behind, not tens of thousands
// that could use up the loopback's ephemeral ports for other tests.
const std::chrono::milliseconds kRequestPeriod{5};

using Clock = std::chrono::steady_clock;

}  // namespace

std::optional<std::string> askOnce(int port, const std::string& request,
                                   std::chrono::milliseconds timeout) {
  testutil::LineClient client(port);
  if (!client.connected() || !client.send(request + "\n")) return std::nullopt;
  return client.readLine(static_cast<int>(timeout.count()));
}

int portOf(const std::optional<std::string>& infoReply) {
  const std::string prefix = "port=";
  if (!infoReply || infoReply->compare(0, prefix.size(), prefix) != 0) return 0;
  return std::atoi(infoReply->c_str() + prefix.size());
}

void RequestLoad::start(int port, int clients) {
  for (int i = 0; i < clients; ++i) clients_.emplace_back([this, port] { clientLoop(port); });
}

bool RequestLoad::waitForAnswers(int count, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  return answered_.wait_for(lock, timeout, [&] { return tally_.sent - tally_.failed >= count; });
}

RequestLoad::Tally RequestLoad::tally() {
  std::lock_guard<std::mutex> lock(mutex_);
  return tally_;
}

RequestLoad::Tally RequestLoad::stop() {
  stopping_ = true;
  for (std::thread& client : clients_) client.join();
  clients_.clear();
  return tally();
}

void RequestLoad::clientLoop(int port) {
  while (!stopping_) {
    const Clock::time_point started = Clock::now();
    const bool answered = portOf(askOnce(port, "INFO", kReplyTimeout)) != 0;
    count(answered, std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started));
    std::this_thread::sleep_until(started + kRequestPeriod);
  }
}

void RequestLoad::count(bool answered, std::chrono::milliseconds took) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++tally_.sent;
  if (!answered) ++tally_.failed;
  tally_.slowest = std::max(tally_.slowest, took);
  answered_.notify_all();
}

}  // namespace pooltest
