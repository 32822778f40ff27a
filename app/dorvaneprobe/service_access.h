// Whether the daemon's systemd service could read a file. Its unit runs as a
// dynamic user of its own, in no group that owns anything, which reads a file
// only when others may read it and may search every folder on the way to it.
// Judged from the mode bits rather than by trying, since the probe runs as
// root or as the file's owner. Reads the file system only; any thread.
#pragma once

#include <string>
#include <vector>

// What keeps the service's user from reading the file at path (a relative
// path from the working directory): one text for each folder on the way
// that others may not search, as written and with its links resolved, then
// one if others may not read the file. Empty when nothing does.
std::vector<std::string> serviceReadObstacles(const std::string& path);
