// Tells the service manager how the daemon stands: ready once the server is
// created and listens, stopping once a stop signal came. Only systemd's
// notification socket (NOTIFY_SOCKET) hears it; without one each call does
// nothing. openServiceNotification makes the socket once, at the start,
// before any client can take the last descriptor, so that the messages
// later need none. Called on the main thread: open first, then ready once
// before the main loop, stopping once when the loop takes a stop signal.
#pragma once

void openServiceNotification();
void notifyServiceReady(int port);
void notifyServiceStopping();
