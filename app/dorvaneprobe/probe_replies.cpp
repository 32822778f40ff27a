#include "app/dorvaneprobe/probe_replies.h"

namespace {

// An expected reply line, matched left to right in one pass, never going
// back, so that any length of reply takes constant stack:
//   '#'  one or more digits (all of them: '#' is never followed by a digit)
//   '?'  one character other than a blank
//   '*'  the rest of the line, without a carriage return (only at the end)
//   any other character stands for itself.
struct ProbeRequest {
  const char* word;
  const char* reply;
};

const ProbeRequest kRequests[] = {
    {"PING", "PONG"},
    {"INFO", "port=# conns=# threads=# queue=# timeout=#"},
    {"VERSION", "#.#.# ?*"},
};

const ProbeRequest* find(const std::string& request) {
  for (const ProbeRequest& known : kRequests) {
    if (request == known.word) return &known;
  }
  return nullptr;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool matches(const char* pattern, const std::string& reply) {
  size_t at = 0;
  for (const char* p = pattern; *p != '\0'; ++p) {
    switch (*p) {
      case '#': {
        const size_t start = at;
        while (at < reply.size() && isDigit(reply[at])) ++at;
        if (at == start) return false;
        break;
      }
      case '?':
        if (at == reply.size() || reply[at] == ' ') return false;
        ++at;
        break;
      case '*':
        return reply.find_first_of("\r\n", at) == std::string::npos;
      default:
        if (at == reply.size() || reply[at] != *p) return false;
        ++at;
    }
  }
  return at == reply.size();
}

}  // namespace

bool isProbeRequest(const std::string& request) { return find(request) != nullptr; }

bool isExpectedReply(const std::string& request, const std::string& reply) {
  const ProbeRequest* known = find(request);
  return known != nullptr && matches(known->reply, reply);
}

// Kept out of the table because probe() accepts it only with --accept-busy.
bool isBusyReply(const std::string& reply) { return reply == "BUSY"; }
