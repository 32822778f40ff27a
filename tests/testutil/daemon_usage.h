// The daemon's usage text at width 80, as both the daemon's option test and
// its process tests expect it.
#pragma once

namespace testutil {

inline constexpr char kDaemonUsage[] =
    "Dorvane Service\n"
    "\n"
    "Available options\n"
    "-----------------\n"
    "-h, --help\n"
    "    Dorvane Service Help.\n"
    "\n"
    "-c <value>, --connections <value>\n"
    "    Number of connections\n"
    "\n"
    "-i <value>, --ini <value>\n"
    "    Ini file path\n"
    "\n"
    "-p <value>, --port <value>\n"
    "    Port for Server\n"
    "\n"
    "-t <value>, --threads <value>\n"
    "    Number of threads\n"
    "\n"
    "-q <value>, --threadQueuesize <value>\n"
    "    Queue Size\n"
    "\n"
    "-o <value>, --queueTimeout <value>\n"
    "    Queue Timeout (ms)\n"
    "\n";

}  // namespace testutil
