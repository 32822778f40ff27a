// Runs the built probe as a child process and collects what it did: its exit
// status, standard output and standard error. Blocking; the test thread that
// calls it waits for the probe to end (the test's time limit bounds it).
#pragma once

#include <string>
#include <vector>

namespace probetest {

struct ProbeRun {
  int status = -1;  // the exit status; -1 when the probe did not exit normally
  std::string out;
  std::string err;
};

ProbeRun runProbe(const std::vector<std::string>& args);

}  // namespace probetest
