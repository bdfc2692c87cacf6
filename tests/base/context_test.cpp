/*
 * Checks cancellation and deadlines in trees of Context: a cancel reaches contexts derived from
 * the cancelled one, at any depth, and Err tells it from a passed deadline. Sleep ends early for
 * either and returns the same errors.
 */
#include "base/context.h"

#include <gtest/gtest.h>

#include <thread>

namespace qb {
namespace {

using namespace std::chrono_literals;

TEST(Context, CancelReachesChildrenNotParents) {
  Context parent = Context::Background().WithCancel();
  Context child = parent.WithCancel();
  Context grandchild = child.WithTimeout(1h);
  child.Cancel();
  EXPECT_FALSE(parent.Done());
  ASSERT_TRUE(grandchild.Err().has_value());
  EXPECT_TRUE(grandchild.Err()->Is(ErrCanceled()));
  EXPECT_EQ(grandchild.Err()->Text(), "context canceled");
}

TEST(Context, BackgroundCannotBeCancelled) {
  Context::Background().Cancel();
  EXPECT_FALSE(Context::Background().Done());
}

TEST(Context, DeadlineExpires) {
  // The deadline has already passed, so Err must report it at once, with no timer or waiting
  // involved.
  Context ctx = Context::Background().WithDeadline(Context::Clock::now() - 1s);
  ASSERT_TRUE(ctx.Err().has_value());
  EXPECT_TRUE(ctx.Err()->Is(ErrDeadlineExceeded()));
  EXPECT_TRUE(IsContextError(*ctx.Err()));
}

TEST(Context, SleepWakesEarlyOnCancel) {
  Context ctx = Context::Background().WithCancel();
  // The lambda's copy of ctx shares its cancel state with the original. The jthread joins when the
  // test ends.
  std::jthread canceller([ctx] {
    std::this_thread::sleep_for(20ms);
    ctx.Cancel();
  });
  auto r = ctx.Sleep(1h);  // would hang the test if the wake-up were lost
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().Is(ErrCanceled()));
}

TEST(Context, SleepStopsAtDeadline) {
  Context ctx = Context::Background().WithTimeout(10ms);
  auto r = ctx.Sleep(1h);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().Is(ErrDeadlineExceeded()));
}

}  // namespace
}  // namespace qb
