// The floor of the load benchmark: a server of one thread and one epoll set
// that answers every line with "PONG" and does nothing else. It runs in a
// forked child of its own, so that it can be pinned and its CPU time read
// like any other server's.
#pragma once

namespace bench {

// Serves the listening socket until a signal ends the process.
[[noreturn]] void serveFloor(int listenFd);

}  // namespace bench
