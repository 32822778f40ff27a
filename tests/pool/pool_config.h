// PoolConfig: the shipped sample HAProxy configuration, read once, turned
// into the configuration of a test pool on loopback. The test keeps every
// section of the sample but "global" (its own has a stats socket in the test's
// directory and no chroot, user or syslog), so timeouts, retries, balancing
// and health checks are the sample's own; only the listening address and the
// server lines change. The object is immutable; any thread may read it.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace pooltest {

// The health-check timing of the backend's default-server line.
struct CheckTiming {
  std::chrono::milliseconds inter{0};
  std::chrono::milliseconds fastinter{0};
  std::chrono::milliseconds downinter{0};
  int fall = 0;
  int rise = 0;
  int maxconn = 0;

  // Longest time from a server's death to the check that takes it out:
  // until the next regular check, then fall - 1 checks at fastinter.
  std::chrono::milliseconds takeOutWithin() const { return inter + (fall - 1) * fastinter; }
  // Longest time from a server's return to the check that takes it back in.
  std::chrono::milliseconds takeBackWithin() const { return downinter + (rise - 1) * fastinter; }
};

// One backend server of the test: its name in the configuration and its port.
struct PoolServer {
  std::string name;
  int port;
};

class PoolConfig {
 public:
  // Reads the sample; valid() is false when it cannot be read or lacks a
  // backend with a complete default-server line.
  explicit PoolConfig(const std::string& samplePath);

  bool valid() const { return !backend_.empty() && timing_.fall > 0 && timing_.rise > 0; }
  const std::string& backend() const { return backend_; }
  const CheckTiming& timing() const { return timing_; }
  // The port of the sample's front end ("bind :31000"), 0 without one; and
  // the ports of its server lines.
  int frontendPort() const { return frontendPort_; }
  const std::vector<int>& serverPorts() const { return serverPorts_; }

  // The test's configuration: a front end on 127.0.0.1:frontendPort, the
  // given servers on 127.0.0.1, and an admin stats socket at statsSocket.
  std::string forTest(int frontendPort, const std::vector<PoolServer>& servers,
                      const std::string& statsSocket) const;

 private:
  std::vector<std::string> lines_;
  std::string backend_;
  CheckTiming timing_;
  int frontendPort_ = 0;
  std::vector<int> serverPorts_;
};

}  // namespace pooltest
