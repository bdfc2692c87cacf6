// The one retry loop that every retried cloud call of the engine goes through.
#pragma once

#include <chrono>
#include <functional>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"

namespace qb::syncengine {

// Which errors are tried again; an empty test retries every error.
using RetryTest = std::function<bool(const Error&)>;
// Called before each wait with the attempts made so far, the attempt count, the wait and the
// error of the last attempt.
using RetryNotice = std::function<void(int attempt, int total, std::chrono::seconds wait, const Error& err)>;

// The wait after the `attempt`-th failed attempt (from 1): 1 s doubling, at most 30 s
// (1, 2, 4, 8, 16, 30, 30, ...), for any attempt number without overflow.
std::chrono::seconds BackoffDelay(int attempt);

// Runs `op` up to `attempts` times (at least once). Before each attempt a cancelled context
// ends the loop with the context's error; an error that `retry_if` refuses is returned at
// once; the last attempt's error is returned as it is. Between attempts it calls `notice` and
// waits BackoffDelay through `sleeper`, waking early when the context ends (then the context's
// error is returned). An attempt that fails after the context ended gives the context's error
// at once, without a notice.
Result<> WithRetryIf(const Context& ctx, Sleeper& sleeper, int attempts, const RetryTest& retry_if,
                     const RetryNotice& notice, const std::function<Result<>()>& op);

}  // namespace qb::syncengine
