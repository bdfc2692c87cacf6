/*
 * Supplies the real clock and sleeper as function-local statics, built on first use and shared by
 * every caller.
 */
#include "base/clock.h"

namespace qb {

namespace {
class SystemClock final : public Clock {
 public:
  std::chrono::system_clock::time_point Now() const override { return std::chrono::system_clock::now(); }
};

class RealSleeper final : public Sleeper {
 public:
  Result<> Sleep(const Context& ctx, std::chrono::nanoseconds d) override {
    // The cast drops any fraction finer than the context clock's tick.
    return ctx.Sleep(std::chrono::duration_cast<Context::Clock::duration>(d));
  }
};
}  // namespace

const Clock& Clock::System() {
  static const SystemClock clock;
  return clock;
}

Sleeper& Sleeper::Real() {
  static RealSleeper sleeper;
  return sleeper;
}

}  // namespace qb
