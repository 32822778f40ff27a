#include "light_server.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <exception>
#include <string>

#include "light_protocol.h"
#include "request_reader.h"

namespace dorvanelight {

namespace {

// A closing connection drains the client's input until it is quiet this long,
// for at most kLingerMs.
constexpr int kQuietMs = 100;
constexpr int kLingerMs = 1000;
// Pause of the acceptor when accept() fails for want of resources.
constexpr int kAcceptRetryMs = 10;

}  // namespace

std::unique_ptr<LightServer> LightServer::start(const DorvaneLightServerConfig& settings) {
  std::unique_ptr<LightServer> server(new LightServer(settings));
  server->listenFd_ = listenOn(settings.port);
  if (server->listenFd_ < 0 || !server->stop_.valid() || !server->startThreads()) return nullptr;
  return server;
}

LightServer::LightServer(const DorvaneLightServerConfig& settings) : settings_(settings) {}

LightServer::~LightServer() {
  stop();
  for (std::thread& worker : workers_) worker.join();
  if (acceptor_.joinable()) acceptor_.join();
  for (int fd : waiting_) close(fd);
  if (listenFd_ >= 0) close(listenFd_);
}

bool LightServer::startThreads() {
  try {
    workers_.reserve(static_cast<size_t>(settings_.threads));
    for (int i = 0; i < settings_.threads; ++i) workers_.emplace_back([this] { workerLoop(); });
    acceptor_ = std::thread([this] { acceptLoop(); });
  } catch (const std::exception&) {
    // The destructor stops and joins whatever was started.
    return false;
  }
  return true;
}

void LightServer::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  stop_.raise();
  queued_.notify_all();
  room_.notify_all();
}

void LightServer::acceptLoop() {
  while (waitFor(listenFd_, POLLIN, stop_, -1) == WaitResult::READY) {
    const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) {
      admit(fd);
    } else if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
      if (stop_.wait(kAcceptRetryMs)) return;
    }
  }
}

void LightServer::admit(int fd) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (connected_ >= settings_.conns || !waitForRoom(lock)) {
    lock.unlock();
    refuseConnection(fd, kBusyReply);
    return;
  }
  waiting_.push_back(fd);
  ++connected_;
  queued_.notify_one();
}

// While the queue is full the acceptor waits here, so further clients wait in
// the listen backlog until this one is queued or refused.
bool LightServer::waitForRoom(std::unique_lock<std::mutex>& lock) {
  const size_t capacity = static_cast<size_t>(settings_.threadQueueSize);
  room_.wait_for(lock, std::chrono::milliseconds(settings_.queueTimeout),
                 [&] { return stopping_ || waiting_.size() < capacity; });
  return !stopping_ && waiting_.size() < capacity;
}

void LightServer::workerLoop() {
  for (int fd = takeNext(); fd >= 0; fd = takeNext()) {
    serve(fd);
    release(fd);
  }
}

int LightServer::takeNext() {
  std::unique_lock<std::mutex> lock(mutex_);
  queued_.wait(lock, [&] { return stopping_ || !waiting_.empty(); });
  if (stopping_) return -1;
  const int fd = waiting_.front();
  waiting_.pop_front();
  room_.notify_one();
  return fd;
}

void LightServer::serve(int fd) {
  RequestReader reader;
  std::string request;
  char chunk[4096];
  while (true) {
    RequestReader::Next next = reader.next(request);
    if (next == RequestReader::Next::TOO_LONG) {
      sendAll(fd, kTooLongReply, stop_);
      return;
    }
    if (next == RequestReader::Next::LINE) {
      const Reply reply = replyTo(request, settings_);
      if (!sendAll(fd, reply.line, stop_) || reply.closes) return;
      continue;
    }
    if (waitFor(fd, POLLIN, stop_, -1) != WaitResult::READY) return;
    const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return;
    if (n > 0) reader.append(chunk, static_cast<size_t>(n));
  }
}

void LightServer::release(int fd) {
  finishConnection(fd, stop_, kQuietMs, kLingerMs);
  std::lock_guard<std::mutex> lock(mutex_);
  --connected_;
}

}  // namespace dorvanelight
