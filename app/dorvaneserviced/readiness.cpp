#include "app/dorvaneserviced/readiness.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The notification socket's address and the datagram socket the messages
// leave by; fd stays -1 without NOTIFY_SOCKET.
struct ServiceNotification {
  int fd = -1;
  sockaddr_un address{};
  socklen_t addressLength = 0;
};

ServiceNotification notification;

// NOTIFY_SOCKET names a path, or an abstract socket when it starts with '@'.
bool readAddress(const char* name, ServiceNotification& into) {
  const size_t length = std::strlen(name);
  if (length == 0 || length >= sizeof into.address.sun_path) return false;
  if (name[0] != '/' && name[0] != '@') return false;
  into.address.sun_family = AF_UNIX;
  std::memcpy(into.address.sun_path, name, length);
  if (name[0] == '@') into.address.sun_path[0] = '\0';
  into.addressLength =
      static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length + (name[0] == '@' ? 0 : 1));
  return true;
}

// A message that cannot be sent needs no report here: the service manager
// times the start out and says so.
void send(const std::string& message) {
  if (notification.fd < 0) return;
  const ssize_t sent =
      sendto(notification.fd, message.data(), message.size(), MSG_NOSIGNAL,
             reinterpret_cast<const sockaddr*>(&notification.address), notification.addressLength);
  static_cast<void>(sent);
}

}  // namespace

void openServiceNotification() {
  // The daemon starts no child, so NOTIFY_SOCKET may stay set.
  // NOLINTNEXTLINE(concurrency-mt-unsafe): nothing in the process sets the environment
  const char* name = std::getenv("NOTIFY_SOCKET");
  if (name == nullptr || !readAddress(name, notification)) return;
  notification.fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
}

void notifyServiceReady(int port) {
  send("READY=1\nSTATUS=Listening on port " + std::to_string(port));
}

void notifyServiceStopping() { send("STOPPING=1"); }
