// The service's building blocks for threads and notifications: the throttle on a monotonic
// clock, the notifier slot, the group of owned threads and the operation gate.
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>
#include <vector>

#include "appsvc/lifetime.h"
#include "appsvc/notifier.h"
#include "appsvc/task_group.h"

namespace qb::appsvc {
namespace {

using std::chrono::milliseconds;

TEST(ThrottleTest, OneNotificationPerWindowOnTheMonotonicClock) {
  std::atomic<int64_t> now_ms{1'000'000};
  Throttle throttle([&] { return std::chrono::steady_clock::time_point(milliseconds(now_ms.load())); });
  struct Step {
    int64_t advance_ms;
    bool passes;
  } steps[] = {
      {0, true},    // the first event notifies
      {10, false},  // 10 ms later: same window
      {49, false},  // 59 ms after the notification
      {1, true},    // 60 ms after it: a new window
      {59, false},
      {600, true},
  };
  for (const Step& s : steps) {
    now_ms += s.advance_ms;
    EXPECT_EQ(throttle.Pass(), s.passes) << "at +" << s.advance_ms;
  }
}

TEST(ThrottleTest, OneCallerWinsAWindow) {
  Throttle throttle([] { return std::chrono::steady_clock::time_point(milliseconds(5000)); });
  constexpr int kCallers = 8;
  std::atomic<int> passed{0};
  std::latch go(kCallers);
  {
    std::vector<std::jthread> callers;
    for (int i = 0; i < kCallers; ++i) {
      callers.emplace_back([&] {
        go.arrive_and_wait();
        if (throttle.Pass()) ++passed;
      });
    }
  }
  EXPECT_EQ(passed.load(), 1);
}

// Once Set returns, the old notifier is never called again, whatever other threads do.
TEST(NotifierSlotTest, NoCallAfterTheNotifierIsRemoved) {
  NotifierSlot slot;
  std::atomic<bool> removed{false};
  std::atomic<int> late_calls{0}, calls{0};
  slot.Set([&] {
    ++calls;
    if (removed.load()) ++late_calls;
  });
  std::atomic<bool> stop{false};
  std::vector<std::jthread> notifiers;
  for (int i = 0; i < 4; ++i) {
    notifiers.emplace_back([&] {
      while (!stop.load()) slot.Call();
    });
  }
  while (calls.load() < 100) std::this_thread::yield();
  slot.Set({});
  removed = true;
  stop = true;
  notifiers.clear();
  EXPECT_EQ(late_calls.load(), 0);
}

TEST(TaskGroupTest, WaitsForItsTasksAndRefusesOnceClosed) {
  TaskGroup group;
  std::latch release(1);
  std::atomic<int> ran{0};
  ASSERT_TRUE(group.Start([&] {
    release.wait();
    ++ran;
  }));
  EXPECT_FALSE(group.Wait(milliseconds(0))) << "the task is still held";
  release.count_down();
  EXPECT_TRUE(group.Wait());
  EXPECT_EQ(ran.load(), 1);
  group.Close();
  EXPECT_FALSE(group.Start([&] { ++ran; }));
  EXPECT_TRUE(group.Wait());
  EXPECT_EQ(ran.load(), 1);
}

TEST(LifetimeTest, ClosingCancelsPassesOutAndRefusesNewOnes) {
  Lifetime lifetime;
  std::optional<Lifetime::Pass> first = lifetime.Enter();
  ASSERT_TRUE(first);
  Context held = first->ctx();
  std::jthread holder([&, pass = std::move(*first)]() mutable {
    // An operation that runs until its context ends.
    (void)pass.ctx().Sleep(std::chrono::minutes(10));
  });
  first.reset();
  EXPECT_TRUE(lifetime.Close(milliseconds(30000)));
  EXPECT_TRUE(held.Done());
  EXPECT_FALSE(lifetime.Enter().has_value());
}

}  // namespace
}  // namespace qb::appsvc
