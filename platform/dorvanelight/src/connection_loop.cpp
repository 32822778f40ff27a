#include "connection_loop.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <exception>
#include <new>
#include <utility>

#include "socket_io.h"

namespace dorvanelight {

namespace {

// A closing connection drops the client's input until it is quiet this long,
// for at most kLingerMs, so that its last reply is not lost to a reset.
constexpr int kQuietMs = 100;
constexpr int kLingerMs = 1000;
// A connection is watched once for all it will need, edges only.
constexpr uint32_t kConnectionEvents = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
// The kernel keeps at most about twice this much of a connection's replies
// (instead of growing it to megabytes for a client that does not read); a
// reply beyond it waits under the send limit.
constexpr int kSendBufferBytes = 64 * 1024;
// The requests of a connection taken at once: a batch holds a worker for at
// most this many work times, and its replies stay small.
constexpr size_t kMaxBatch = 16;

Clock::time_point after(int ms) { return Clock::now() + std::chrono::milliseconds(ms); }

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

ConnectionLoop::ConnectionLoop(SharedServerState& server) : server_(server) {}

ConnectionLoop::~ConnectionLoop() {
  for (const auto& entry : connections_) close(entry.second->fd);
}

bool ConnectionLoop::acceptFor(int listenFd, int spareFd, std::vector<LoopInbox*> loops) {
  acceptor_ = std::make_unique<Acceptor>(poller_, server_.drain, server_.settings.conns, listenFd,
                                         spareFd, std::move(loops));
  return acceptor_->watch();
}

void ConnectionLoop::requestDrain() {
  drainRequested_.store(true);
  poller_.wake();
}

void ConnectionLoop::requestStop() {
  stopRequested_.store(true);
  poller_.wake();
}

// A turn that fails outside any one client's step (the poller's list of
// events, say) is given up; the next turn starts afresh.
void ConnectionLoop::run() {
  std::vector<EventPoller::Event> ready;
  while (!stopRequested_.load()) {
    try {
      turn(ready);
    } catch (const std::exception&) {
    }
  }
}

void ConnectionLoop::turn(std::vector<EventPoller::Event>& ready) {
  const bool woken = poller_.wait(ready, again_.empty() ? msUntilNextDeadline() : 0);
  for (const EventPoller::Event& event : ready) handle(event);
  if (woken) {
    takeInbox();
    if (drainRequested_.load() && !draining_) startDrain();
  }
  serveAgain();
  expireDue();
  if (acceptor_) acceptor_->resumeWhenDue();
  submitRequests();
}

// The connection may be gone when the step fails: it closed itself first.
template <typename Step>
void ConnectionLoop::forConnection(uint64_t id, Step step) {
  try {
    step();
  } catch (const std::bad_alloc&) {
    const auto found = connections_.find(id);
    if (found != connections_.end()) closeConnection(*found->second);
  }
}

size_t ConnectionLoop::requestsOwed() const {
  size_t owed = 0;
  for (const auto& entry : connections_) {
    const Connection& connection = *entry.second;
    const std::string& unsent = connection.reply.text;
    owed += connection.requestsInWork + connection.reader.completeLines() +
            static_cast<size_t>(std::count(unsent.begin(), unsent.end(), '\n'));
  }
  return owed;
}

void ConnectionLoop::handle(const EventPoller::Event& event) {
  if (event.tag == Acceptor::kTag) {
    acceptClients();
    return;
  }
  const auto found = connections_.find(event.tag);
  if (found == connections_.end()) return;  // closed earlier in this turn
  forConnection(event.tag, [&] { serve(*found->second, event.events); });
}

void ConnectionLoop::serve(Connection& connection, uint32_t events) {
  if ((events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0) connection.readable = true;
  if ((events & (EPOLLRDHUP | EPOLLHUP)) != 0) connection.peerClosed = true;
  const bool writable = (events & (EPOLLOUT | EPOLLHUP | EPOLLERR)) != 0;
  if (connection.state == State::READING) {
    readRequest(connection);
  } else if (connection.state == State::SENDING && writable) {
    sendReply(connection);
  } else if (connection.state == State::LINGERING) {
    linger(connection);
  }
  // WORKING and WAITING: the flags keep what happened until the reply.
}

// The taken buffer is kept for the next turn, so that the inbox swaps
// buffers instead of allocating on every wake-up. A reply for a connection
// closed meanwhile is dropped.
void ConnectionLoop::takeInbox() {
  inbox_.takeAll(taken_);
  for (LoopInbox::Post& post : taken_) {
    if (post.client >= 0) {
      admit(post.client);
      continue;
    }
    const auto found = connections_.find(post.connection);
    if (found == connections_.end()) continue;
    forConnection(post.connection, [&] { startReply(*found->second, std::move(post.reply)); });
  }
}

void ConnectionLoop::acceptClients() {
  if (!acceptor_) return;  // closed earlier in this turn
  for (int fd : acceptor_->acceptReady()) admit(fd);
}

// New clients are refused from now on. The clients handed out before are
// already counted open, so the drain waits for them too.
void ConnectionLoop::closeListener() {
  acceptor_.reset();
  server_.drain.listenerClosed();
}

// A client the loop has no memory for hears "BUSY" (its text needs none).
void ConnectionLoop::admit(int fd) {
  const uint64_t id = nextId_++;
  Connection* connection = track(id, fd);
  if (connection == nullptr) {
    refuseConnection(fd, kBusyReply);
    server_.drain.connectionClosed();
    return;
  }
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kSendBufferBytes, sizeof kSendBufferBytes);
  // Each send holds whole replies: none waits for the client's acknowledgement.
  const int noDelay = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
  if (!poller_.add(fd, kConnectionEvents, id)) {
    closeConnection(*connection);
    return;
  }
  forConnection(id, [&] {
    enter(*connection, State::READING, after(server_.limits.idleMs));
    if (draining_) {
      shutForReading(*connection);
    } else {
      readRequest(*connection);
    }
  });
}

// The new connection, owned by connections_; nullptr without memory for it.
Connection* ConnectionLoop::track(uint64_t id, int fd) {
  try {
    auto owned = std::make_unique<Connection>(id, fd);
    Connection* connection = owned.get();
    connections_.emplace(id, std::move(owned));
    return connection;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void ConnectionLoop::readRequest(Connection& connection) {
  if (!readUntilRequest(connection)) {
    closeConnection(connection);
  } else if (connection.reader.hasRequest()) {
    schedule(connection);
  }
  // Otherwise it goes on READING under the deadline it had.
}

// Takes the connection's next requests. Without a work time they are
// answered at once, into the connection's reply; otherwise they go to the
// workers as one job, with the others of this turn. A line too long is
// answered at once.
void ConnectionLoop::schedule(Connection& connection) {
  batch_.clear();
  if (connection.reader.takeLines(batch_, kMaxBatch) == RequestReader::Next::TOO_LONG) {
    startReply(connection, {kTooLongReply, true});
  } else if (server_.workMs == 0) {
    answerInOrder(batch_, server_.settings, connection.reply);
    sendReply(connection);
  } else {
    connection.requestsInWork = batch_.size();
    enter(connection, State::WORKING, Clock::time_point::max());
    jobs_.push_back({&inbox_, connection.id, std::move(batch_), {}});
  }
}

// The turn's requests go to the workers together. One that has to wait for
// room gets "BUSY" at its deadline unless room appears first.
// Requests the pool had no memory for get "BUSY".
void ConnectionLoop::submitRequests() {
  if (jobs_.empty()) return;
  server_.workers.submit(jobs_, tickets_);
  for (size_t i = 0; i < jobs_.size(); ++i) {
    if (i >= tickets_.size()) {
      refuseBusy(*connections_.at(jobs_[i].connection));
      continue;
    }
    if (tickets_[i] == WorkerPool::kQueued) continue;
    Connection& connection = *connections_.at(jobs_[i].connection);
    connection.ticket = tickets_[i];
    enter(connection, State::WAITING, after(server_.settings.queueTimeout));
  }
  jobs_.clear();
}

void ConnectionLoop::startReply(Connection& connection, Reply reply) {
  connection.requestsInWork = 0;
  connection.reply = std::move(reply);
  sendReply(connection);
}

// Sends what the socket takes. The send limit runs from the first time the
// replies could not go out, however much goes out later.
void ConnectionLoop::sendReply(Connection& connection) {
  if (!sendSome(connection.fd, connection.reply.text)) {
    closeConnection(connection);
  } else if (!connection.reply.text.empty()) {
    if (connection.state != State::SENDING)
      enter(connection, State::SENDING, after(server_.limits.sendMs));
  } else if (connection.reply.closes) {
    shutdown(connection.fd, SHUT_WR);
    connection.lingerEnd = after(kLingerMs);
    enter(connection, State::LINGERING, after(kQuietMs));
    linger(connection);
  } else {
    awaitNextRequest(connection);
  }
}

// The connection waits for its next request. One read already, or input
// the socket may hold, is served once the other connections had their turn.
void ConnectionLoop::awaitNextRequest(Connection& connection) {
  enter(connection, State::READING, after(server_.limits.idleMs));
  if (!connection.awaitsItsTurn && (connection.reader.hasRequest() || connection.readable)) {
    again_.push_back(connection.id);
    connection.awaitsItsTurn = true;
  }
}

// Serves the connections listed to be served again; those that list
// themselves meanwhile wait for the next turn. One closed meanwhile, or no
// longer reading, is skipped.
void ConnectionLoop::serveAgain() {
  servingAgain_.swap(again_);
  for (const uint64_t id : servingAgain_) {
    const auto found = connections_.find(id);
    if (found == connections_.end()) continue;
    Connection& connection = *found->second;
    connection.awaitsItsTurn = false;
    if (connection.state == State::READING) forConnection(id, [&] { readRequest(connection); });
  }
  servingAgain_.clear();
}

// Drops what the closing client still sends; closes it once it has ended,
// or (expireDue) once it was quiet for kQuietMs or the linger cap is up.
void ConnectionLoop::linger(Connection& connection) {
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

// The accepting loop first closes the listening socket. Every connection is
// shut for reading: the next read that finds its input empty sees its end
// and closes it. Shutting one connection closes at most that one, so the
// next one's iterator stays good.
void ConnectionLoop::startDrain() {
  draining_ = true;
  if (acceptor_) closeListener();
  for (auto it = connections_.begin(); it != connections_.end();) {
    const auto next = std::next(it);
    Connection& connection = *it->second;
    forConnection(connection.id, [&] { shutForReading(connection); });
    it = next;
  }
}

void ConnectionLoop::shutForReading(Connection& connection) {
  shutdown(connection.fd, SHUT_RD);
  connection.readable = true;
  if (connection.state == State::READING) {
    readRequest(connection);
  } else if (connection.state == State::LINGERING) {
    linger(connection);
  }
}

// Ends the connections whose state ran out: an idle one in order, a reply
// not taken with a reset, a waiting one with "BUSY" unless its request has
// just entered the queue; a lingering one that still has input to drop goes
// on until its cap.
// An entry whose connection's deadline has moved on since is moved there.
void ConnectionLoop::expireDue() {
  const Clock::time_point now = Clock::now();
  while (!deadlines_.empty() && deadlines_.begin()->first <= now) {
    Connection& connection = *connections_.at(deadlines_.begin()->second);
    const bool due = connection.deadline <= now;
    watch(connection, due ? Clock::time_point::max() : connection.deadline);
    if (!due) continue;
    connection.deadline = Clock::time_point::max();
    if (connection.state == State::SENDING) {
      resetConnection(connection);
    } else if (connection.state == State::WAITING) {
      if (server_.workers.withdraw(connection.ticket)) {
        refuseBusy(connection);
      } else {
        enter(connection, State::WORKING, Clock::time_point::max());
      }
    } else if (connection.state == State::LINGERING && connection.readable &&
               now < connection.lingerEnd) {
      forConnection(connection.id, [&] { linger(connection); });
    } else {
      closeConnection(connection);
    }
  }
}

int ConnectionLoop::msUntilNextDeadline() const {
  const Clock::time_point next =
      std::min(deadlines_.empty() ? Clock::time_point::max() : deadlines_.begin()->first,
               acceptor_ ? acceptor_->resumesAt() : Clock::time_point::max());
  if (next == Clock::time_point::max()) return -1;
  // Rounded up, so that the wait never ends just before the deadline.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now());
  return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, INT_MAX));
}

// Puts the connection in state until deadline (max: none). The watch holds
// one entry for a connection with a deadline, never later than it: a later
// deadline (each reply moves the idle one on) leaves the entry as it is, and
// expireDue moves it on when it comes, so that most requests cost the watch
// nothing.
void ConnectionLoop::enter(Connection& connection, State state, Clock::time_point deadline) {
  connection.state = state;
  connection.deadline = deadline;
  if (deadline < connection.watchedAt) watch(connection, deadline);
}

// Moves the connection's entry in the watch to at (max: none).
void ConnectionLoop::watch(Connection& connection, Clock::time_point at) {
  if (connection.watchedAt != Clock::time_point::max()) {
    deadlines_.erase({connection.watchedAt, connection.id});
    connection.watchedAt = Clock::time_point::max();
  }
  if (at == Clock::time_point::max()) return;
  deadlines_.emplace(at, connection.id);
  connection.watchedAt = at;
}

// A closed socket leaves the poller's set by itself. A request still with
// the workers comes back for an id that is gone, and is dropped.
void ConnectionLoop::closeConnection(Connection& connection) {
  if (connection.state == State::WAITING) server_.workers.withdraw(connection.ticket);
  watch(connection, Clock::time_point::max());
  const int fd = connection.fd;
  connections_.erase(connection.id);
  close(fd);
  server_.drain.connectionClosed();
}

// The close drops the unsent reply at once with a reset, instead of trying
// to deliver it for minutes.
void ConnectionLoop::resetConnection(Connection& connection) {
  const ::linger abort{1, 0};
  setsockopt(connection.fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  closeConnection(connection);
}

// "BUSY" ends the connection as every closing reply does: sent under the
// send limit, then shut and lingered, so that a client that reads late
// still finds the replies before it, then "BUSY" and an orderly end.
void ConnectionLoop::refuseBusy(Connection& connection) {
  forConnection(connection.id, [&] { startReply(connection, {kBusyReply, true}); });
}

}  // namespace dorvanelight
