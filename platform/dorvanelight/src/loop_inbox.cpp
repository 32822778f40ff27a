#include "loop_inbox.h"

#include <unistd.h>

#include <utility>

namespace dorvanelight {

LoopInbox::~LoopInbox() {
  for (const Post& post : posts_)
    if (post.client >= 0) close(post.client);
}

// The loop takes the whole inbox after each wake-up, so only the first post
// since then needs to wake it.
void LoopInbox::post(Post post) {
  bool first;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    posts_.push_back(std::move(post));
    first = posts_.size() == 1;
  }
  if (first) poller_.wake();
}

void LoopInbox::takeAll(std::vector<Post>& taken) {
  taken.clear();
  std::lock_guard<std::mutex> lock(mutex_);
  taken.swap(posts_);
}

}  // namespace dorvanelight
