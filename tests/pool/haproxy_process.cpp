/*
 * Runs HAProxy as a child process and watches and steers it through its stats socket. Starting it
 * forks and executes the binary, then polls until the socket lists at least one server of the
 * backend. After that each query opens a new connection, sends one command and parses the text
 * that comes back, so no answer is cached. The process id is the shared state: it is positive
 * while a child remains to be reaped and -1 afterwards, which makes stopping repeatable. The
 * destructor stops a child that is still running.
 */
#include "haproxy_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>
#include <vector>

#include "testutil/tied_child.h"

namespace pooltest {

namespace {

using Clock = std::chrono::steady_clock;

const std::chrono::milliseconds kPollPeriod{20};
// Limits each wait for more bytes, not the answer as a whole.
const std::chrono::milliseconds kAnswerTimeout{5000};
const std::chrono::milliseconds kStopTimeout{10000};

// Sends one command to a stats socket and returns the whole answer (the
// socket closes after it); empty when there is no socket or no answer.
std::string askStats(const std::string& socketPath, const std::string& command) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The address was zeroed, so copying at most one byte less than the field holds keeps the path
  // terminated.
  std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
  std::string answer;
  // MSG_NOSIGNAL turns a peer that has already closed into a failed send instead of a SIGPIPE that
  // would end the test program.
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      send(fd, command.data(), command.size(), MSG_NOSIGNAL) ==
          static_cast<ssize_t>(command.size())) {
    char chunk[4096];
    pollfd entry{fd, POLLIN, 0};
    // Long answers arrive in several chunks, so reading goes on until the peer closes, an error
    // occurs or the wait times out; what arrived before that is returned.
    while (poll(&entry, 1, static_cast<int>(kAnswerTimeout.count())) > 0) {
      const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) break;
      answer.append(chunk, static_cast<size_t>(n));
    }
  }
  close(fd);
  return answer;
}

// Fields of "show servers state": srv_op_state (0 down, 2 running) and
// srv_check_result (3 passed).
const int kOpDown = 0;
const int kOpRunning = 2;
const int kCheckPassed = 3;

// Rows of "show servers state": "be_id be_name srv_id srv_name srv_addr
// srv_op_state srv_admin_state srv_uweight srv_iweight
// srv_time_since_last_change srv_check_status srv_check_result ...", after a
// version line and a "#" header.
ServerStates parseStates(const std::string& answer) {
  ServerStates states;
  std::istringstream lines(answer);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream row(line);
    std::string beId, beName, srvId, srvName, srvAddr;
    int opState = -1, adminState = 0, uweight = 0, iweight = 0, sinceChange = 0, checkStatus = 0;
    int checkResult = 0;
    // The version line holds a single field, so extracting the row fails and it is skipped like
    // the header.
    if (line.empty() || line[0] == '#' ||
        !(row >> beId >> beName >> srvId >> srvName >> srvAddr >> opState >> adminState >>
          uweight >> iweight >> sinceChange >> checkStatus >> checkResult))
      continue;
    // Down counts whatever the last check said, but running counts as IN only with a passed check:
    // operational state 2 with check result 0 is still CHANGING.
    if (opState == kOpDown)
      states[srvName] = ServerState::OUT;
    else if (opState == kOpRunning && checkResult == kCheckPassed)
      states[srvName] = ServerState::IN;
    else
      states[srvName] = ServerState::CHANGING;
  }
  return states;
}

// Fields of a "show stat" row: "pxname,svname,qcur,qmax,scur,...".
const int kStatName = 1;
const int kStatCurrentSessions = 4;

// Empty fields between commas are kept, so "a,,b" gives three and the column positions hold.
// Quotes are not interpreted.
std::vector<std::string> csvFields(const std::string& row) {
  std::vector<std::string> fields;
  std::istringstream in(row);
  for (std::string field; std::getline(in, field, ',');) fields.push_back(field);
  return fields;
}

}  // namespace

HaproxyProcess::~HaproxyProcess() { stop(); }

bool HaproxyProcess::start(const std::string& configPath, const std::string& logPath,
                           std::chrono::milliseconds timeout) {
  std::vector<std::string> args{kHaproxyPath, "-db", "-f", configPath};
  // These pointers refer into the strings of args, which must stay alive and unchanged until
  // execv; the null pointer ends the list.
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // The balancer goes with the test, however the test ends.
  pid_ = testutil::forkTiedChild();
  if (pid_ == 0) {
    const int input = open("/dev/null", O_RDONLY);
    const int output = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // _exit skips the exit handlers and stdio buffers inherited from the test program. The parent
    // notices the ended child through exited() and gives up before the timeout.
    if (input < 0 || output < 0) _exit(127);
    dup2(input, STDIN_FILENO);
    dup2(output, STDOUT_FILENO);
    dup2(output, STDERR_FILENO);
    execv(kHaproxyPath, argv.data());
    _exit(127);
  }
  if (pid_ < 0) {
    pid_ = -1;
    return false;
  }
  const Clock::time_point deadline = Clock::now() + timeout;
  // An empty map means the socket does not answer yet or lists no server. A child that ends early,
  // for instance over a bad configuration, is caught on the next round.
  while (states().empty()) {
    if (exited() || Clock::now() >= deadline) {
      stop();
      return false;
    }
    std::this_thread::sleep_for(kPollPeriod);
  }
  return true;
}

ServerStates HaproxyProcess::states() const {
  return parseStates(askStats(statsSocket_, "show servers state " + backend_ + "\n"));
}

bool HaproxyProcess::setServerState(const std::string& server, const std::string& state) const {
  // A refusal is a message; success is an empty answer.
  const std::string answer =
      askStats(statsSocket_, "set server " + backend_ + "/" + server + " state " + state + "\n");
  return answer.find_first_not_of("\n") == std::string::npos;
}

// Returns -1 when no row matches or no answer came, so a caller waiting for 0 does not mistake
// that for an idle server.
int HaproxyProcess::sessionsOf(const std::string& server) const {
  std::istringstream rows(askStats(statsSocket_, "show stat\n"));
  for (std::string row; std::getline(rows, row);) {
    const std::vector<std::string> fields = csvFields(row);
    if (fields.size() > kStatCurrentSessions && fields[0] == backend_ &&
        fields[kStatName] == server)
      return std::atoi(fields[kStatCurrentSessions].c_str());
  }
  return -1;
}

// The condition is tested before the deadline, so one that already holds succeeds even with no
// time left. It may be handed an empty map and must look a name up before reading it.
bool HaproxyProcess::waitForStates(const std::function<bool(const ServerStates&)>& done,
                                   std::chrono::milliseconds timeout) const {
  const Clock::time_point deadline = Clock::now() + timeout;
  while (!done(states())) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kPollPeriod);
  }
  return true;
}

void HaproxyProcess::stop() {
  // The guard matters beyond repeated calls: kill with 0 or -1 would signal the whole process
  // group or every process it may reach.
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  const Clock::time_point deadline = Clock::now() + kStopTimeout;
  while (!exited()) {
    if (Clock::now() >= deadline) {
      kill(pid_, SIGKILL);
      // SIGKILL cannot be ignored, so this blocking wait ends and leaves no zombie.
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(kPollPeriod);
  }
}

// Reaps the process if it has ended.
bool HaproxyProcess::exited() {
  if (pid_ <= 0) return true;
  // With WNOHANG the call returns 0 while the child runs. Once reaped, its number may be reused by
  // the system, so it is forgotten at once.
  if (waitpid(pid_, nullptr, WNOHANG) != pid_) return false;
  pid_ = -1;
  return true;
}

}  // namespace pooltest
