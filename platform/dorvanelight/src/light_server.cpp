#include "light_server.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <system_error>
#include <utility>

#include "light_protocol.h"

namespace dorvanelight {

namespace {

// A closing connection drops the client's input until it is quiet this long,
// for at most kLingerMs, so that its last reply is not lost to a reset.
constexpr int kQuietMs = 100;
constexpr int kLingerMs = 1000;
// Pause of the acceptor when accept() fails for want of resources.
constexpr int kAcceptRetryMs = 10;
// How long a worker that found the queue empty watches it before sleeping.
constexpr int kWatchQueueUs = 50;

Clock::time_point after(int ms) { return Clock::now() + std::chrono::milliseconds(ms); }

std::string systemError(int error) { return std::generic_category().message(error); }

// The close that follows drops the unsent replies at once with a reset,
// instead of trying to deliver them for minutes.
void resetOnClose(int fd) {
  const linger abort{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
}

// Reads until reader holds a complete request or the socket has nothing more
// for now; false once the peer closed or the connection failed.
bool readUntilRequest(int fd, RequestReader& reader) {
  char chunk[4096];
  while (!reader.hasRequest()) {
    const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n > 0) {
      reader.append(chunk, static_cast<size_t>(n));
    } else if (!(n < 0 && errno == EINTR)) {
      return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
  }
  return true;
}

}  // namespace

std::unique_ptr<LightServer> LightServer::start(const DorvaneLightServerConfig& settings,
                                                const TimeLimits& limits, std::string& failure) {
  std::unique_ptr<LightServer> server(new LightServer(settings, limits));
  failure = server->listenAndStartThreads();
  if (!failure.empty()) return nullptr;
  return server;
}

LightServer::LightServer(const DorvaneLightServerConfig& settings, const TimeLimits& limits)
    : settings_(settings), limits_(limits), idleWorkers_(settings.threads) {}

LightServer::~LightServer() {
  drain();
  stop();
  for (std::thread& worker : workers_) worker.join();
  if (pollerThread_.joinable()) pollerThread_.join();
  if (acceptor_.joinable()) acceptor_.join();
  for (const auto& entry : connections_) close(entry.first);
  if (spareFd_ >= 0) close(spareFd_);
}

std::string LightServer::listenAndStartThreads() {
  spareFd_ = openSpareDescriptor();
  if (!stop_.valid() || !acceptStop_.valid() || !poller_.valid() || spareFd_ < 0)
    return "cannot set up the server: " + systemError(errno);
  int error = 0;
  listenFd_ = listenOn(settings_.port, error);
  if (listenFd_ < 0)
    return "cannot listen on port " + std::to_string(settings_.port) + ": " + systemError(error);
  try {
    workers_.reserve(static_cast<size_t>(settings_.threads));
    for (int i = 0; i < settings_.threads; ++i) workers_.emplace_back([this] { workerLoop(); });
    pollerThread_ = std::thread([this] { pollLoop(); });
    acceptor_ = std::thread([this] { acceptLoop(); });
  } catch (const std::system_error& e) {
    // The destructor stops and joins whatever was started.
    return "cannot start the server's threads: " + e.code().message();
  }
  return "";
}

// New clients are refused from the start. Every connection is shut for
// reading: its requests are still read and answered, but once its input has
// run dry, the poller's next read sees its end and closes it. The last
// connection to go ends the wait.
void LightServer::drain() {
  stopAccepting();
  std::unique_lock<std::mutex> lock(mutex_);
  draining_ = true;
  for (const auto& entry : connections_) shutdown(entry.first, SHUT_RD);
  drained_.wait_for(lock, std::chrono::milliseconds(limits_.drainMs),
                    [&] { return connections_.empty(); });
}

// Closing the listening socket refuses the clients that connect afterwards
// and resets those the acceptor had not taken yet.
void LightServer::stopAccepting() {
  acceptStop_.raise();
  if (acceptor_.joinable()) acceptor_.join();
  if (listenFd_ >= 0) close(listenFd_);
  listenFd_ = -1;
}

void LightServer::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  stop_.raise();
  queued_.notify_all();
}

void LightServer::acceptLoop() {
  while (waitFor(listenFd_, POLLIN, acceptStop_, -1) == WaitResult::READY) {
    const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) {
      admit(fd);
      continue;
    }
    const int error = errno;
    const bool outOfDescriptors = error == EMFILE || error == ENFILE;
    if (outOfDescriptors && refuseWithSpare()) continue;
    if (outOfDescriptors || error == ENOBUFS || error == ENOMEM) {
      if (acceptStop_.wait(kAcceptRetryMs)) return;
    }
  }
}

// Out of descriptors: the spare one makes room for a moment to accept the
// next client and refuse it, so that the client hears "BUSY" instead of
// nothing. False when even that found no client or no room.
bool LightServer::refuseWithSpare() {
  if (spareFd_ < 0) spareFd_ = openSpareDescriptor();
  if (spareFd_ < 0) return false;
  close(spareFd_);
  const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd >= 0) refuseConnection(fd, kBusyReply);
  spareFd_ = openSpareDescriptor();
  return fd >= 0;
}

void LightServer::admit(int fd) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (connections_.size() >= static_cast<size_t>(settings_.conns)) {
    lock.unlock();
    refuseConnection(fd, kBusyReply);
    return;
  }
  auto owned = std::make_unique<Connection>(fd);
  Connection& connection = *owned;
  connections_.emplace(fd, std::move(owned));
  enterLocked(connection, State::READING, after(limits_.idleMs));
  lock.unlock();
  if (!poller_.add(fd, EPOLLIN, &connection)) closeConnection(connection);
}

// A turn takes the lock twice for all its new requests, however many: once
// to see what the ready connections wait for, once to queue the complete
// requests and look at the deadlines. Fewer turns through the lock keep the
// workers from waiting for it.
void LightServer::pollLoop() {
  std::vector<void*> ready;
  std::vector<std::pair<Connection*, State>> events;
  std::vector<Connection*> complete;
  int timeoutMs = -1;
  while (poller_.wait(ready, timeoutMs)) {
    statesOf(ready, events);
    complete.clear();
    for (const auto& [connection, state] : events) {
      if (state == State::READING) {
        readRequest(*connection, complete);
      } else if (state == State::SENDING) {
        sendRest(*connection);
      } else {
        drainLingering(*connection);
      }
    }
    timeoutMs = queueAndExpire(complete);
  }
}

void LightServer::statesOf(const std::vector<void*>& ready,
                           std::vector<std::pair<Connection*, State>>& events) {
  events.clear();
  // The lock also orders this thread after the ones that armed the watches.
  std::lock_guard<std::mutex> lock(mutex_);
  // An awake poller looks at the deadlines before it waits again, so until
  // then no new deadline needs to wake it.
  pollerWakesAt_ = Clock::time_point::min();
  for (void* tag : ready) {
    Connection* connection = static_cast<Connection*>(tag);
    events.emplace_back(connection, connection->state);
  }
}

void LightServer::readRequest(Connection& connection, std::vector<Connection*>& complete) {
  const bool open = readUntilRequest(connection.fd, connection.reader);
  if (connection.reader.hasRequest()) {
    complete.push_back(&connection);
  } else if (!open) {
    closeConnection(connection);
  } else {
    // Still READING, under the deadline it had.
    watch(connection, EPOLLIN);
  }
}

void LightServer::sendRest(Connection& connection) {
  if (!sendOrClose(connection)) return;
  uint32_t events;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    events = moveOnLocked(connection);
  }
  watch(connection, events);
}

void LightServer::drainLingering(Connection& connection) {
  if (!discardInput(connection.fd)) {
    closeConnection(connection);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    enterLocked(connection, State::LINGERING, std::min(after(kQuietMs), connection.lingerEnd));
  }
  watch(connection, EPOLLIN);
}

// Schedules the connections whose request is complete, then ends those
// whose state ran out (see endDueLocked); a waiting one gets "BUSY". Returns
// the time until the next deadline, for the poller's next wait (-1: none).
int LightServer::queueAndExpire(const std::vector<Connection*>& complete) {
  std::vector<Connection*> refused;
  size_t queued = 0;
  int timeoutMs;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (Connection* connection : complete) queued += scheduleLocked(*connection) ? 1 : 0;
    endDueLocked(refused);
    timeoutMs = msUntilNextDeadlineLocked();
  }
  // Woken outside the lock, so that the workers do not wait for it.
  for (size_t i = 0; i < queued; ++i) queued_.notify_one();
  for (Connection* connection : refused) refuseConnection(release(*connection), kBusyReply);
  return timeoutMs;
}

// A waiting connection whose time ran out leaves the waiting line for
// refused. Any other belongs to the poller's watch, which another thread may
// still be arming: its socket is shut down (one that could not send its
// reply, to be reset), so that its next event closes it. The lock keeps the
// socket open meanwhile.
void LightServer::endDueLocked(std::vector<Connection*>& refused) {
  const Clock::time_point now = Clock::now();
  while (!deadlines_.empty() && deadlines_.begin()->first <= now) {
    Connection& connection = *deadlines_.begin()->second;
    clearDeadlineLocked(connection);
    if (connection.state == State::WAITING) {
      waiting_.erase(std::find(waiting_.begin(), waiting_.end(), &connection));
      refused.push_back(&connection);
    } else {
      if (connection.state == State::SENDING) resetOnClose(connection.fd);
      shutdown(connection.fd, SHUT_RDWR);
    }
  }
}

int LightServer::msUntilNextDeadlineLocked() {
  if (deadlines_.empty()) {
    pollerWakesAt_ = Clock::time_point::max();
    return -1;
  }
  pollerWakesAt_ = deadlines_.begin()->first;
  // Rounded up, so that the wait never ends just before the deadline.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(pollerWakesAt_ - Clock::now());
  return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, INT_MAX));
}

void LightServer::workerLoop() {
  Connection* connection = firstRequest();
  while (connection != nullptr) {
    // The time a request takes; destroy cuts it short.
    if (limits_.workMs > 0 && stop_.wait(limits_.workMs)) return;
    connection = nextRequest(answer(*connection) ? connection : nullptr);
  }
}

Connection* LightServer::firstRequest() {
  std::unique_lock<std::mutex> lock(mutex_);
  return takeRequestLocked(lock);
}

// Moves the connection just answered (null: closed) on, then takes the
// oldest queued one; null once the server stops.
Connection* LightServer::nextRequest(Connection* answered) {
  std::unique_lock<std::mutex> lock(mutex_);
  ++idleWorkers_;
  const uint32_t events = answered != nullptr ? moveOnLocked(*answered) : 0;
  if (events != 0 || queue_.empty()) {
    lock.unlock();
    if (events != 0) watch(*answered, events);
    watchQueueBriefly();
    lock.lock();
  }
  return takeRequestLocked(lock);
}

// Waits for the oldest queued connection and takes it; null once the
// server stops. A worker counts as idle from its start until it takes one.
Connection* LightServer::takeRequestLocked(std::unique_lock<std::mutex>& lock) {
  queued_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
  if (stopping_) return nullptr;
  --idleWorkers_;
  Connection* connection = queue_.front();
  queue_.pop_front();
  queueLength_.store(queue_.size(), std::memory_order_relaxed);
  enterLocked(*connection, State::SERVING, std::nullopt);
  if (admitWaitersLocked() && idleWorkers_ > 0) queued_.notify_all();
  return connection;
}

// Under load the next request comes within microseconds: watching the
// queue's length for a moment saves the worker going to sleep and the poller
// waking it, which cost more than the request itself.
void LightServer::watchQueueBriefly() const {
  const Clock::time_point end = Clock::now() + std::chrono::microseconds(kWatchQueueUs);
  while (queueLength_.load(std::memory_order_relaxed) == 0 && Clock::now() < end) {
  }
}

// Answers the oldest request; false when that closed the connection.
bool LightServer::answer(Connection& connection) {
  std::string request;
  if (connection.reader.next(request) == RequestReader::Next::LINE) {
    Reply reply = replyTo(request, settings_);
    connection.output = std::move(reply.line);
    connection.closesAfterReply = reply.closes;
  } else {
    connection.output = kTooLongReply;
    connection.closesAfterReply = true;
  }
  return sendOrClose(connection);
}

// Sends what the socket takes of the reply; false when the connection failed
// and was closed.
bool LightServer::sendOrClose(Connection& connection) {
  if (!sendSome(connection.fd, connection.output)) {
    closeConnection(connection);
    return false;
  }
  if (connection.output.empty() && connection.closesAfterReply) {
    shutdown(connection.fd, SHUT_WR);
    connection.lingerEnd = after(kLingerMs);
  }
  return true;
}

// After a send: the rest of the reply goes to the poller, a closing reply
// lingers, a next request that is already complete goes back to the queue,
// and otherwise the connection waits for its next request. Returns the
// events for which the caller watches it once the lock is released (0: none,
// it is queued or waiting).
uint32_t LightServer::moveOnLocked(Connection& connection) {
  if (!connection.output.empty()) {
    // The send limit runs from the first time this reply could not go out.
    if (connection.state != State::SENDING)
      enterLocked(connection, State::SENDING, after(limits_.sendMs));
    return EPOLLOUT;
  }
  if (connection.closesAfterReply) {
    enterLocked(connection, State::LINGERING, after(kQuietMs));
    return EPOLLIN;
  }
  if (connection.reader.hasRequest()) {
    if (scheduleLocked(connection) && idleWorkers_ > 0) queued_.notify_one();
    return 0;
  }
  enterLocked(connection, State::READING, after(limits_.idleMs));
  return EPOLLIN;
}

// Hands the connection to the poller for its next event (none for 0). The
// watch is armed without the server's lock, which the poller takes before it
// looks at the connection; the connection's own watch lock keeps the poller
// from closing it before this thread is done. A connection that cannot be
// watched is closed.
void LightServer::watch(Connection& connection, uint32_t events) {
  if (events == 0) return;
  bool armed;
  {
    std::lock_guard<std::mutex> arming(connection.watchMutex);
    armed = poller_.rearm(connection.fd, events, &connection);
  }
  if (!armed) closeConnection(connection);
}

// Forgets the connection and returns its socket, for the caller to close.
int LightServer::release(Connection& connection) {
  const int fd = connection.fd;
  {
    // The thread that armed the last watch may not have left watch() yet.
    std::lock_guard<std::mutex> arming(connection.watchMutex);
  }
  poller_.forget(fd);
  std::lock_guard<std::mutex> lock(mutex_);
  clearDeadlineLocked(connection);
  connections_.erase(fd);
  if (draining_ && connections_.empty()) drained_.notify_all();
  return fd;
}

void LightServer::closeConnection(Connection& connection) { close(release(connection)); }

// Queues the connection, whose request is complete, or lets it wait for
// room; true when it was queued (the caller wakes a worker). Connections that
// an idle worker is about to take do not wait for a worker, so they do not
// count against the queue's size.
bool LightServer::scheduleLocked(Connection& connection) {
  if (queueHasRoomLocked()) {
    queueLocked(connection);
    return true;
  }
  // The poller answers "BUSY" at the deadline unless room appears first.
  enterLocked(connection, State::WAITING, after(settings_.queueTimeout));
  waiting_.push_back(&connection);
  return false;
}

void LightServer::queueLocked(Connection& connection) {
  enterLocked(connection, State::QUEUED, std::nullopt);
  queue_.push_back(&connection);
  queueLength_.store(queue_.size(), std::memory_order_relaxed);
}

bool LightServer::queueHasRoomLocked() const {
  return queue_.size() <
         static_cast<size_t>(idleWorkers_) + static_cast<size_t>(settings_.threadQueueSize);
}

// Room appeared in the queue: the longest-waiting connections take it. True
// when any did.
bool LightServer::admitWaitersLocked() {
  bool admitted = false;
  while (!waiting_.empty() && queueHasRoomLocked()) {
    Connection* connection = waiting_.front();
    waiting_.pop_front();
    queueLocked(*connection);
    admitted = true;
  }
  return admitted;
}

void LightServer::enterLocked(Connection& connection, State state,
                              std::optional<Clock::time_point> deadline) {
  connection.state = state;
  clearDeadlineLocked(connection);
  if (!deadline) return;
  connection.deadline = deadlines_.emplace(*deadline, &connection);
  if (*deadline < pollerWakesAt_) {
    pollerWakesAt_ = *deadline;
    poller_.wake();
  }
}

void LightServer::clearDeadlineLocked(Connection& connection) {
  if (connection.deadline) deadlines_.erase(*connection.deadline);
  connection.deadline.reset();
}

}  // namespace dorvanelight
