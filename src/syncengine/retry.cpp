/*
 * Repeats an operation until it succeeds, meets an error not worth retrying, runs out of attempts
 * or is cancelled; the number of the failed attempt alone sets the wait before the next.
 */
#include "syncengine/retry.h"

namespace qb::syncengine {

std::chrono::seconds BackoffDelay(int attempt) {
  constexpr int kMaxSeconds = 30;
  if (attempt < 1) attempt = 1;
  // 2^5 = 32 already exceeds the cap, so larger shifts are never computed.
  if (attempt > 5) return std::chrono::seconds(kMaxSeconds);
  // Attempt 1 gives 1 << 0 = 1 s, attempt 5 gives 1 << 4 = 16 s.
  int seconds = 1 << (attempt - 1);
  return std::chrono::seconds(seconds < kMaxSeconds ? seconds : kMaxSeconds);
}

Result<> WithRetryIf(const Context& ctx, Sleeper& sleeper, int attempts, const RetryTest& retry_if,
                     const RetryNotice& notice, const std::function<Result<>()>& op) {
  if (attempts < 1) attempts = 1;
  for (int n = 1;; ++n) {
    if (auto done = ctx.Err()) return Fail(*done);
    auto r = op();
    if (r) return {};
    if (auto done = ctx.Err()) return Fail(*done);
    if (retry_if && !retry_if(r.error())) return r;
    // No notice or wait follows the last attempt: 3 attempts wait twice, 1 s and 2 s.
    if (n >= attempts) return r;
    std::chrono::seconds wait = BackoffDelay(n);
    if (notice) notice(n, attempts, wait, r.error());
    if (auto slept = sleeper.Sleep(ctx, wait); !slept) {
      if (auto done = ctx.Err()) return Fail(*done);
      return slept;
    }
  }
}

}  // namespace qb::syncengine
