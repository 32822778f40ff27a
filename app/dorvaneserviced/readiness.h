// Tells the service manager how the daemon stands: ready once the server is
// created and listens, stopping once a stop signal came. Only systemd's
// notification socket (NOTIFY_SOCKET) hears it; without one each call does
// nothing. Called on the main thread: ready once before the main loop,
// stopping once when the loop takes a stop signal.
#pragma once

void notifyServiceReady(int port);
void notifyServiceStopping();
