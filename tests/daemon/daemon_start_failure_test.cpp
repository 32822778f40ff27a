// Starts that create no server end with status 1 after the lines the daemon
// has logged so far: an INI path that cannot be read as a file, or a library
// that refuses the settings or the port.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "daemon_fixture.h"

namespace daemontest {
namespace {

class DaemonStartFailureTest : public DaemonTest {};

TEST_F(DaemonStartFailureTest, IniPathThatIsNoReadableFileFailsToOpen) {
  const std::string regular = dir.file("regular.ini");
  testutil::writeFile(regular, "[default]\nport = 1\n");
  const std::string fifo = dir.file("fifo.ini");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::vector<std::string> paths = {
      dir.file("missing.ini"), dir.path(), regular + "/below.ini", fifo, "/dev/null",
  };
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    DaemonProcess process;
    ASSERT_TRUE(process.start({"--ini", path}, rules));
    EXPECT_EQ(process.waitForExit(kStartTimeout), 1);
    EXPECT_EQ(process.output(),
              infoLine("Start parser file : " + path) + criticalLine("Error to open file " + path));
  }
}

TEST_F(DaemonStartFailureTest, RefusedSettingsLogTheWholeBlock) {
  const int port = freePort();
  DaemonProcess process;
  ASSERT_TRUE(process.start({"-p", std::to_string(port), "-t", "0"}, rules));
  EXPECT_EQ(process.waitForExit(kStartTimeout), 1);
  EXPECT_EQ(process.output(), startBlock({1, port, 0, 10, 0}, buildRevisionIn(process.output())));
}

TEST_F(DaemonStartFailureTest, PortInUseLogsTheWholeBlock) {
  const PortHolder taken;
  const std::string ini = dir.file("dorvane.ini");
  testutil::writeFile(ini, "[default]\nport = " + std::to_string(taken.port()) + "\n");
  const std::vector<std::vector<std::string>> commandLines = {
      {"-p", std::to_string(taken.port())},
      {"-i", ini},
  };
  for (const std::vector<std::string>& args : commandLines) {
    SCOPED_TRACE(args[0]);
    DaemonProcess process;
    ASSERT_TRUE(process.start(args, rules));
    EXPECT_EQ(process.waitForExit(kStartTimeout), 1);
    const std::string opening = args[0] == "-i" ? infoLine("Start parser file : " + ini) : "";
    EXPECT_EQ(process.output(),
              opening + startBlock({1, taken.port(), 1, 10, 0}, buildRevisionIn(process.output())));
  }
}

}  // namespace
}  // namespace daemontest
