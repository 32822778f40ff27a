#include "light_server.h"

#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <system_error>
#include <utility>

#include "socket_io.h"

namespace dorvanelight {

namespace {

// A closing connection drops the client's input until it is quiet this long,
// for at most kLingerMs, so that its last reply is not lost to a reset.
constexpr int kQuietMs = 100;
constexpr int kLingerMs = 1000;
// Pause of the accepting when accept() fails for want of resources.
constexpr int kAcceptRetryMs = 10;
// Clients accepted in one turn, so that a crowd does not hold up the others.
constexpr int kAcceptBatch = 64;
// The listening socket's tag; connection ids start above it.
constexpr uint64_t kListenTag = 0;
// A connection is watched once for all it will need, edges only.
constexpr uint32_t kConnectionEvents = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
// The kernel keeps at most about twice this much of a connection's replies
// (instead of growing it to megabytes for a client that does not read); a
// reply beyond it waits under the send limit.
constexpr int kSendBufferBytes = 64 * 1024;

Clock::time_point after(int ms) { return Clock::now() + std::chrono::milliseconds(ms); }

std::string systemError(int error) { return std::generic_category().message(error); }

// Reads until the connection's reader holds a complete request or the socket
// has nothing more for now; false once the client closed (or the connection
// failed) with no complete request left.
bool readUntilRequest(Connection& connection) {
  char chunk[4096];
  while (!connection.reader.hasRequest() && connection.readable) {
    const ssize_t n = recv(connection.fd, chunk, sizeof chunk, 0);
    if (n > 0) {
      connection.reader.append(chunk, static_cast<size_t>(n));
      // A short read emptied the socket; new input brings a new edge. After
      // the client's end, the next read sees the end itself.
      if (static_cast<size_t>(n) < sizeof chunk && !connection.peerClosed)
        connection.readable = false;
    } else if (n == 0) {
      connection.peerClosed = true;
      return connection.reader.hasRequest();
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      connection.readable = false;
    } else if (errno != EINTR) {
      return false;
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
    : settings_(settings), limits_(limits), workers_(settings, limits.workMs, poller_) {}

LightServer::~LightServer() {
  if (pollerThread_.joinable()) {
    drain();
    stopRequested_.store(true);
    poller_.wake();
    pollerThread_.join();
  }
  workers_.stop();
  for (const auto& entry : connections_) close(entry.second->fd);
  if (listenFd_ >= 0) close(listenFd_);
  if (spareFd_ >= 0) close(spareFd_);
}

std::string LightServer::listenAndStartThreads() {
  spareFd_ = openSpareDescriptor();
  if (!poller_.valid() || spareFd_ < 0) return "cannot set up the server: " + systemError(errno);
  int error = 0;
  listenFd_ = listenOn(settings_.port, error);
  if (listenFd_ < 0)
    return "cannot listen on port " + std::to_string(settings_.port) + ": " + systemError(error);
  if (!poller_.add(listenFd_, EPOLLIN, kListenTag))
    return "cannot set up the server: " + systemError(errno);
  std::string failure = workers_.start();
  if (!failure.empty()) return failure;
  try {
    pollerThread_ = std::thread([this] { pollLoop(); });
  } catch (const std::system_error& e) {
    return "cannot start the server's threads: " + e.code().message();
  }
  return "";
}

void LightServer::drain() {
  drainRequested_.store(true);
  poller_.wake();
  std::unique_lock<std::mutex> lock(drainMutex_);
  drainedChanged_.wait_for(lock, std::chrono::milliseconds(limits_.drainMs),
                           [&] { return drained_; });
}

void LightServer::pollLoop() {
  std::vector<EventPoller::Event> ready;
  std::vector<WorkerPool::Answer> answers;
  while (!stopRequested_.load()) {
    const bool woken = poller_.wait(ready, msUntilNextDeadline());
    for (const EventPoller::Event& event : ready) handle(event);
    if (woken) {
      workers_.takeAnswers(answers);
      for (WorkerPool::Answer& answer : answers) deliver(answer);
      if (drainRequested_.load() && !draining_) startDrain();
    }
    expireDue();
    resumeAcceptingWhenDue();
    if (draining_) reportDrainedWhenEmpty();
    // Handed over once a turn, for all its requests together.
    if (!jobs_.empty()) workers_.submit(jobs_);
  }
}

void LightServer::handle(const EventPoller::Event& event) {
  if (event.tag == kListenTag) {
    acceptClients();
    return;
  }
  const auto found = connections_.find(event.tag);
  if (found == connections_.end()) return;  // closed earlier in this turn
  Connection& connection = *found->second;
  if ((event.events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0)
    connection.readable = true;
  if ((event.events & (EPOLLRDHUP | EPOLLHUP)) != 0) connection.peerClosed = true;
  const bool writable = (event.events & (EPOLLOUT | EPOLLHUP | EPOLLERR)) != 0;
  if (connection.state == State::READING) {
    readRequest(connection);
  } else if (connection.state == State::SENDING && writable) {
    sendReply(connection);
  } else if (connection.state == State::LINGERING) {
    linger(connection);
  }
  // WORKING and WAITING: the flags keep what happened until the reply.
}

void LightServer::acceptClients() {
  for (int accepted = 0; accepted < kAcceptBatch; ++accepted) {
    const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) {
      admit(fd);
      continue;
    }
    const int error = errno;
    if (error == EINTR || error == ECONNABORTED) continue;
    const bool outOfDescriptors = error == EMFILE || error == ENFILE;
    if (outOfDescriptors && refuseWithSpare()) continue;
    if (outOfDescriptors || error == ENOBUFS || error == ENOMEM) pauseAccepting();
    return;
  }
}

void LightServer::admit(int fd) {
  if (connections_.size() >= static_cast<size_t>(settings_.conns)) {
    refuseConnection(fd, kBusyReply);
    return;
  }
  const uint64_t id = nextId_++;
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kSendBufferBytes, sizeof kSendBufferBytes);
  if (!poller_.add(fd, kConnectionEvents, id)) {
    close(fd);
    return;
  }
  auto owned = std::make_unique<Connection>(id, fd);
  Connection& connection = *owned;
  connections_.emplace(id, std::move(owned));
  enter(connection, State::READING, after(limits_.idleMs));
  readRequest(connection);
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

// The listening socket stays readable while clients wait in its backlog:
// it is left out of the wait for a moment instead of being tried in a loop.
void LightServer::pauseAccepting() {
  if (poller_.change(listenFd_, 0, kListenTag)) acceptResumesAt_ = after(kAcceptRetryMs);
}

void LightServer::resumeAcceptingWhenDue() {
  if (acceptResumesAt_ > Clock::now()) return;
  acceptResumesAt_ = Clock::time_point::max();
  if (listenFd_ >= 0) poller_.change(listenFd_, EPOLLIN, kListenTag);
}

void LightServer::readRequest(Connection& connection) {
  if (!readUntilRequest(connection)) {
    closeConnection(connection);
  } else if (connection.reader.hasRequest()) {
    schedule(connection);
  }
  // Otherwise it goes on READING under the deadline it had.
}

// Hands the connection's complete request to the workers, or lets it wait
// for room; a line too long is answered at once.
void LightServer::schedule(Connection& connection) {
  if (connection.reader.next(connection.request) == RequestReader::Next::TOO_LONG) {
    startReply(connection, {kTooLongReply, true});
  } else if (queueHasRoom()) {
    submit(connection);
  } else {
    // "BUSY" at the deadline unless room appears first.
    enter(connection, State::WAITING, after(settings_.queueTimeout));
    waiting_.push_back(connection.id);
  }
}

// The queue holds `threadQueueSize` requests beyond those the workers are
// answering or about to take.
bool LightServer::queueHasRoom() const {
  return withWorkers_ <
         static_cast<size_t>(settings_.threads) + static_cast<size_t>(settings_.threadQueueSize);
}

void LightServer::submit(Connection& connection) {
  enter(connection, State::WORKING, Clock::time_point::max());
  ++withWorkers_;
  jobs_.push_back({connection.id, std::move(connection.request)});
}

void LightServer::admitWaiters() {
  while (!waiting_.empty() && queueHasRoom()) {
    const auto found = connections_.find(waiting_.front());
    waiting_.pop_front();
    if (found != connections_.end()) submit(*found->second);
  }
}

// The longest waiting clients take the room first, then the connection
// answered goes on.
void LightServer::deliver(WorkerPool::Answer& answer) {
  --withWorkers_;
  admitWaiters();
  const auto found = connections_.find(answer.connection);
  if (found != connections_.end()) startReply(*found->second, std::move(answer.reply));
}

void LightServer::startReply(Connection& connection, Reply reply) {
  connection.output = std::move(reply.line);
  connection.closesAfterReply = reply.closes;
  sendReply(connection);
}

// Sends what the socket takes. The send limit runs from the first time the
// reply could not go out, however much goes out later.
void LightServer::sendReply(Connection& connection) {
  if (!sendSome(connection.fd, connection.output)) {
    closeConnection(connection);
  } else if (!connection.output.empty()) {
    if (connection.state != State::SENDING)
      enter(connection, State::SENDING, after(limits_.sendMs));
  } else if (connection.closesAfterReply) {
    shutdown(connection.fd, SHUT_WR);
    connection.lingerEnd = after(kLingerMs);
    enter(connection, State::LINGERING, after(kQuietMs));
    linger(connection);
  } else {
    awaitNextRequest(connection);
  }
}

// A next request already read goes to the workers at once; otherwise the
// connection waits for one, starting with what the socket may hold.
void LightServer::awaitNextRequest(Connection& connection) {
  if (connection.reader.hasRequest()) {
    schedule(connection);
    return;
  }
  enter(connection, State::READING, after(limits_.idleMs));
  if (connection.readable) readRequest(connection);
}

// Drops what the closing client still sends; closes it once it has ended,
// or (expireDue) once it was quiet for kQuietMs or the linger cap is up.
void LightServer::linger(Connection& connection) {
  switch (discardInput(connection.fd)) {
    case Input::ENDED:
      closeConnection(connection);
      return;
    case Input::EMPTY:
      connection.readable = false;
      break;
    case Input::MORE:
      break;
  }
  enter(connection, State::LINGERING, std::min(after(kQuietMs), connection.lingerEnd));
}

// Closes the listening socket, so that new clients are refused, and shuts
// every connection for reading: the next read that finds its input empty
// sees its end and closes it.
void LightServer::startDrain() {
  draining_ = true;
  poller_.forget(listenFd_);
  close(listenFd_);
  listenFd_ = -1;
  std::vector<uint64_t> ids;
  ids.reserve(connections_.size());
  for (const auto& entry : connections_) ids.push_back(entry.first);
  for (uint64_t id : ids) {
    const auto found = connections_.find(id);
    if (found == connections_.end()) continue;
    Connection& connection = *found->second;
    shutdown(connection.fd, SHUT_RD);
    connection.readable = true;
    if (connection.state == State::READING) {
      readRequest(connection);
    } else if (connection.state == State::LINGERING) {
      linger(connection);
    }
  }
}

void LightServer::reportDrainedWhenEmpty() {
  if (!connections_.empty()) return;
  {
    std::lock_guard<std::mutex> lock(drainMutex_);
    if (drained_) return;
    drained_ = true;
  }
  drainedChanged_.notify_all();
}

// Ends the connections whose state ran out: an idle one in order, a reply
// not taken with a reset, a waiting one with "BUSY"; a lingering one that
// still has input to drop goes on until its cap.
void LightServer::expireDue() {
  const Clock::time_point now = Clock::now();
  while (!deadlines_.empty() && deadlines_.begin()->first <= now) {
    Connection& connection = *connections_.at(deadlines_.begin()->second);
    enter(connection, connection.state, Clock::time_point::max());
    if (connection.state == State::SENDING) {
      resetConnection(connection);
    } else if (connection.state == State::WAITING) {
      refuseBusy(connection);
    } else if (connection.state == State::LINGERING && connection.readable &&
               now < connection.lingerEnd) {
      linger(connection);
    } else {
      closeConnection(connection);
    }
  }
}

int LightServer::msUntilNextDeadline() const {
  const Clock::time_point next = std::min(
      deadlines_.empty() ? Clock::time_point::max() : deadlines_.begin()->first, acceptResumesAt_);
  if (next == Clock::time_point::max()) return -1;
  // Rounded up, so that the wait never ends just before the deadline.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now());
  return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, INT_MAX));
}

// Puts the connection in state until deadline (max: none).
void LightServer::enter(Connection& connection, State state, Clock::time_point deadline) {
  connection.state = state;
  if (connection.deadline != Clock::time_point::max())
    deadlines_.erase({connection.deadline, connection.id});
  connection.deadline = deadline;
  if (deadline != Clock::time_point::max()) deadlines_.emplace(deadline, connection.id);
}

// A closed socket leaves the poller's set by itself. A request still with
// the workers comes back for an id that is gone, and is dropped.
void LightServer::closeConnection(Connection& connection) {
  if (connection.state == State::WAITING)
    waiting_.erase(std::find(waiting_.begin(), waiting_.end(), connection.id));
  enter(connection, connection.state, Clock::time_point::max());
  const int fd = connection.fd;
  connections_.erase(connection.id);
  close(fd);
}

// The close drops the unsent reply at once with a reset, instead of trying
// to deliver it for minutes.
void LightServer::resetConnection(Connection& connection) {
  const ::linger abort{1, 0};
  setsockopt(connection.fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  closeConnection(connection);
}

void LightServer::refuseBusy(Connection& connection) {
  endWithReply(connection.fd, kBusyReply);
  closeConnection(connection);
}

}  // namespace dorvanelight
