// The retry loop: attempts, waits, which errors are retried, cancellation.
#include <gtest/gtest.h>

#include <climits>

#include "engine_fixture.h"
#include "fake_api.h"
#include "folioscribe/types.h"
#include "syncengine/retry.h"

namespace qb::syncengine {
namespace {

using namespace std::chrono_literals;
using testing::RecordingSleeper;

// Runs WithRetryIf on lambdas whose outcomes are scripted, with a RecordingSleeper that notes the
// waits so that no test takes real time. Counters captured by reference show how often the call
// and the notice ran, and the sleeper shows which waits were asked for, so the three can be
// checked against each other. With a null error test an ordinary failure is retried until the
// attempts run out, and a null notice is accepted. Cancellation is tried before the first attempt,
// inside an attempt and during a wait.
struct Noticed {
  int attempt, total;
  std::chrono::seconds wait;
};

TEST(Retry, WaitsDoubleFromOneSecondUpToThirty) {
  struct Case {
    int attempts;
    std::vector<std::chrono::seconds> waits;
  };
  // A wait stands only between two attempts, so n attempts give n - 1 waits. Ten attempts give
  // nine: 1s doubles up to 16s, the next step would be 32s and is cut to 30s, and it stays there.
  const std::vector<Case> cases = {
      {0, {}},
      {1, {}},
      {3, {1s, 2s}},
      {10, {1s, 2s, 4s, 8s, 16s, 30s, 30s, 30s, 30s}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.attempts);
    RecordingSleeper sleeper;
    std::vector<Noticed> notices;
    int calls = 0;
    auto r = WithRetryIf(
        Context::Background(), sleeper, c.attempts, nullptr,
        [&](int attempt, int total, std::chrono::seconds wait, const Error&) { notices.push_back({attempt, total, wait}); },
        [&]() -> Result<> { return Fail(Errorf("attempt %d failed", ++calls)); });
    ASSERT_FALSE(r);
    // Zero attempts still run the call once, so the rows for 0 and 1 expect the same: one call, no
    // wait.
    const int attempts = std::max(1, c.attempts);
    EXPECT_EQ(r.error().Text(), "attempt " + std::to_string(attempts) + " failed");  // the last error
    EXPECT_EQ(calls, attempts);
    // Both sizes are fatal checks because the loop below indexes the two lists by the expected
    // count.
    ASSERT_EQ(sleeper.waits.size(), c.waits.size());
    ASSERT_EQ(notices.size(), c.waits.size());
    for (size_t i = 0; i < c.waits.size(); ++i) {
      EXPECT_EQ(sleeper.waits[i], c.waits[i]);
      EXPECT_EQ(notices[i].attempt, static_cast<int>(i) + 1);
      EXPECT_EQ(notices[i].total, attempts);
      EXPECT_EQ(notices[i].wait, c.waits[i]);
    }
  }
}

TEST(Retry, BackoffNeverOverflows) {
  // Doubling without a cap would reach 2^63 seconds at attempt 64, more than a signed 64-bit count
  // holds, so large attempt numbers must end at the cap without wrapping.
  EXPECT_EQ(BackoffDelay(31), 30s);
  EXPECT_EQ(BackoffDelay(64), 30s);
  EXPECT_EQ(BackoffDelay(INT_MAX), 30s);
  EXPECT_EQ(BackoffDelay(0), 1s);
}

TEST(Retry, SucceedsOnALaterAttempt) {
  RecordingSleeper sleeper;
  int calls = 0;
  auto r = WithRetryIf(Context::Background(), sleeper, 3, nullptr, nullptr, [&]() -> Result<> {
    // Calls 1 and 2 fail and call 3, the last one allowed, succeeds: two waits, and none after the
    // success.
    if (++calls < 3) return Fail(testing::NetworkFailure(true));
    return {};
  });
  EXPECT_TRUE(r);
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(sleeper.waits.size(), 2u);
}

TEST(Retry, TheTestDecidesWhichErrorsAreTriedAgain) {
  auto net_only = [](const Error& e) { return folioscribe::IsRetryableNetErr(e); };
  struct Case {
    std::string name;
    Error error;
    int want_calls;
  };
  const std::vector<Case> cases = {
      {"time-out", testing::NetworkFailure(true), 3},
      {"reset", testing::NetworkFailure(false), 3},
      {"gateway time-out", testing::HttpStatus(504), 3},
      {"business refusal", testing::Refusal(500, "参数错误"), 1},
      {"client error", testing::HttpStatus(400), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingSleeper sleeper;
    int calls = 0;
    int notices = 0;
    auto r = WithRetryIf(
        Context::Background(), sleeper, 3, net_only, [&](int, int, std::chrono::seconds, const Error&) { ++notices; },
        [&]() -> Result<> {
          ++calls;
          return Fail(c.error);
        });
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().SameAs(c.error));
    EXPECT_EQ(calls, c.want_calls);
    // A notice announces a coming retry, so the final failure gives none: 3 calls make 2 notices,
    // a refused error makes 0.
    EXPECT_EQ(notices, c.want_calls - 1);
    EXPECT_EQ(sleeper.waits.size(), static_cast<size_t>(c.want_calls - 1));
  }
}

TEST(Retry, CancellationDuringAWaitEndsAtOnceWithTheContextError) {
  Context ctx = Context::Background().WithCancel();
  RecordingSleeper sleeper;
  // Cancels from within the first wait. Four attempts are still left, yet no second call may
  // follow, and the caller gets the context's error in place of the network failure.
  sleeper.on_sleep = [&] { ctx.Cancel(); };
  int calls = 0;
  auto r = WithRetryIf(ctx, sleeper, 5, nullptr, nullptr, [&]() -> Result<> {
    ++calls;
    return Fail(testing::NetworkFailure(true));
  });
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(ErrCanceled()));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(sleeper.waits.size(), 1u);
}

TEST(Retry, AnAttemptThatFailsBecauseOfCancellationIsNotRetriedOrNoticed) {
  Context ctx = Context::Background().WithCancel();
  RecordingSleeper sleeper;
  int notices = 0;
  auto r = WithRetryIf(
      ctx, sleeper, 5, nullptr, [&](int, int, std::chrono::seconds, const Error&) { ++notices; },
      [&]() -> Result<> {
        // The context is cancelled before the attempt returns, so the loop must see this ahead of
        // its notice and its wait.
        ctx.Cancel();
        return Fail(Errorf("request aborted: %w", ErrCanceled()));
      });
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().SameAs(ErrCanceled()));
  EXPECT_EQ(notices, 0);
  EXPECT_TRUE(sleeper.waits.empty());
}

TEST(Retry, ACancelledContextRunsNoAttempt) {
  Context ctx = Context::Background().WithCancel();
  ctx.Cancel();
  RecordingSleeper sleeper;
  int calls = 0;
  // This call would succeed, so a failed result can only come from a context check made before the
  // first attempt.
  auto r = WithRetryIf(ctx, sleeper, 3, nullptr, nullptr, [&]() -> Result<> {
    ++calls;
    return {};
  });
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(ErrCanceled()));
  EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace qb::syncengine
