/*
 * Judges a reply line by matching it against the one pattern stored for its request word.
 */
#include "app/dorvaneprobe/probe_replies.h"

#include <regex>

namespace {

struct ProbeRequest {
  const char* word;
  const char* reply;  // the whole reply line, as an ECMAScript pattern
};

const ProbeRequest kRequests[] = {
    {"PING", "PONG"},
    {"INFO", "port=[0-9]+ conns=[0-9]+ threads=[0-9]+ queue=[0-9]+ timeout=[0-9]+"},
    {"VERSION", "[0-9]+\\.[0-9]+\\.[0-9]+ [^ ].*"},
};

const ProbeRequest* find(const std::string& request) {
  for (const ProbeRequest& known : kRequests) {
    if (request == known.word) return &known;
  }
  return nullptr;
}

}  // namespace

bool isProbeRequest(const std::string& request) { return find(request) != nullptr; }

// regex_match must cover the whole line, so "PONG 1" fails for PING. An unknown request gives
// false before a pattern is read.
bool isExpectedReply(const std::string& request, const std::string& reply) {
  const ProbeRequest* known = find(request);
  return known != nullptr && std::regex_match(reply, std::regex(known->reply));
}

// Kept out of the table because probe() accepts it only with --accept-busy.
bool isBusyReply(const std::string& reply) { return reply == "BUSY"; }
