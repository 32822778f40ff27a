#include "app/dorvaneserviced/readiness.h"

#include <systemd/sd-daemon.h>

void notifyServiceReady(int port) {
  // The daemon starts no child, so NOTIFY_SOCKET may stay set (0). A message
  // that cannot be sent needs no report here: the service manager times the
  // start out and says so.
  sd_notifyf(0, "READY=1\nSTATUS=Listening on port %d", port);
}

void notifyServiceStopping() { sd_notify(0, "STOPPING=1"); }
