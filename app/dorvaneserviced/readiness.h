// Tells the service manager that the daemon is ready: the server is created
// and listens. Only systemd's notification socket (NOTIFY_SOCKET) hears it;
// without one the call does nothing. Called once, on the main thread, after
// the server was created and before the main loop.
#pragma once

void notifyServiceReady(int port);
