// CompletionQueue: the replies the workers have finished for one connection
// loop, waiting for that loop to send them. Workers push; the loop takes
// them all after each wake-up. The loop owns the queue and the poller it
// wakes.
#pragma once

#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "event_poller.h"
#include "light_protocol.h"

namespace dorvanelight {

class CompletionQueue {
 public:
  struct Answer {
    uint64_t connection;
    Reply reply;
  };

  explicit CompletionQueue(EventPoller& poller) : poller_(poller) {}

  // The loop takes the whole queue after each wake-up, so only the first
  // answer since then needs to wake it.
  void push(Answer answer) {
    bool first;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      answers_.push_back(std::move(answer));
      first = answers_.size() == 1;
    }
    if (first) poller_.wake();
  }

  // Moves the answers pushed since the last call into answers.
  void takeAll(std::vector<Answer>& answers) {
    answers.clear();
    std::lock_guard<std::mutex> lock(mutex_);
    answers.swap(answers_);
  }

 private:
  EventPoller& poller_;
  std::mutex mutex_;
  std::vector<Answer> answers_;  // guarded by mutex_
};

}  // namespace dorvanelight
