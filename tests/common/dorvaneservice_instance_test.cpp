// The controller's class-wide instance, in a binary of its own: nothing else
// may have made the instance before this test looks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/common/dorvaneservice.h"
#include "testutil/tcp_client.h"

namespace {

using kvo::DorvaneServiceController;

// One call of a caller's sequence and what it gives.
enum class Call {
  kMakeGood,     // create_instance with settings the library serves
  kMakeRefused,  // create_instance with 0 threads, which the library refuses
  kCreate,       // instance()->create()
  kDestroy,      // instance()->destroy()
};

struct Step {
  Call call;
  bool succeeds;  // a controller made; create or destroy returned 0
};

struct Sequence {
  const char* name;
  std::vector<Step> steps;  // each sequence ends without a running server
};

const int kConns = 2;
const int kThreads = 3;
const int kQueue = 4;
const int kTimeout = 5;

// Runs the steps on the class-wide instance. Every controller made stays
// valid to the end: each is touched once more then, which AddressSanitizer
// reports if one was freed.
void run(const Sequence& sequence) {
  SCOPED_TRACE(sequence.name);
  std::vector<DorvaneServiceController*> made;
  int port = 0;
  for (size_t i = 0; i < sequence.steps.size(); ++i) {
    SCOPED_TRACE("step " + std::to_string(i + 1));
    const Step& step = sequence.steps[i];
    DorvaneServiceController* const before = DorvaneServiceController::instance();
    switch (step.call) {
      case Call::kMakeGood:
      case Call::kMakeRefused: {
        const int free = testutil::freePort();
        const int threads = step.call == Call::kMakeGood ? kThreads : 0;
        DorvaneServiceController* const controller =
            DorvaneServiceController::create_instance(free, kConns, threads, kQueue, kTimeout);
        if (step.succeeds) {
          ASSERT_NE(controller, nullptr);
          EXPECT_NE(controller, before);
          made.push_back(controller);
          port = free;
        } else {
          EXPECT_EQ(controller, nullptr);
        }
        EXPECT_EQ(DorvaneServiceController::instance(), step.succeeds ? controller : before);
        break;
      }
      case Call::kCreate: {
        ASSERT_NE(before, nullptr);
        EXPECT_EQ(before->create(), step.succeeds ? 0 : -1);
        if (!step.succeeds) break;
        // The settings arrive in create_instance's order, port first.
        testutil::LineClient client(port);
        ASSERT_TRUE(client.send("INFO\n"));
        EXPECT_EQ(client.readLine(),
                  "port=" + std::to_string(port) + " conns=" + std::to_string(kConns) +
                      " threads=" + std::to_string(kThreads) + " queue=" + std::to_string(kQueue) +
                      " timeout=" + std::to_string(kTimeout));
        break;
      }
      case Call::kDestroy:
        ASSERT_NE(before, nullptr);
        EXPECT_EQ(before->destroy(), step.succeeds ? 0 : -1);
        break;
    }
  }
  // None holds a server now, so none has one to hand back.
  for (DorvaneServiceController* controller : made) EXPECT_EQ(controller->destroy(), -1);
}

TEST(DorvaneServiceControllerInstanceTest, CreateInstanceKeepsOnlyARunningServer) {
  EXPECT_EQ(DorvaneServiceController::instance(), nullptr);

  // One after another in one process, from no instance at all.
  const Sequence sequences[] = {
      {"made, served, destroyed",
       {{Call::kMakeGood, true}, {Call::kCreate, true}, {Call::kDestroy, true}}},
      {"the library refused the first create: a second controller serves",
       {{Call::kMakeRefused, true},
        {Call::kCreate, false},
        {Call::kMakeGood, true},
        {Call::kCreate, true},
        {Call::kDestroy, true}}},
      {"a controller never created is replaced",
       {{Call::kMakeGood, true}, {Call::kMakeGood, true}, {Call::kMakeRefused, true}}},
      {"a running server keeps its controller, until it is destroyed",
       {{Call::kMakeGood, true},
        {Call::kCreate, true},
        {Call::kMakeGood, false},
        {Call::kMakeRefused, false},
        {Call::kCreate, false},
        {Call::kDestroy, true},
        {Call::kMakeGood, true},
        {Call::kDestroy, false}}},
  };
  for (const Sequence& sequence : sequences) run(sequence);
}

}  // namespace
