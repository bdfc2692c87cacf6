// Busy looks that last long enough to be seen.
#pragma once

#include <chrono>

#include "base/clock.h"
#include "base/context.h"

namespace qb::workbench {

inline constexpr std::chrono::milliseconds kBusyHold{400};

// Sleeps out what is left of `hold` since `start` (nothing when it has passed); wakes early when
// `ctx` ends.
void BusyHold(const Clock& clock, Sleeper& sleeper, const Context& ctx, std::chrono::system_clock::time_point start,
              std::chrono::milliseconds hold = kBusyHold);

// A context that is cancelled when `stop` is requested; it stays valid after the token's source
// is gone.
class StopContext {
 public:
  explicit StopContext(std::stop_token stop)
      : ctx_(Context::Background().WithCancel()), callback_(std::move(stop), [c = ctx_] { c.Cancel(); }) {}
  const Context& get() const { return ctx_; }

 private:
  Context ctx_;
  std::stop_callback<std::function<void()>> callback_;
};

}  // namespace qb::workbench
