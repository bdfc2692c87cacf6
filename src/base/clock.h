// Injectable time: code that waits or stamps times takes a Clock and a Sleeper, so tests of
// retries and throttles never sleep for real.
#pragma once

#include <chrono>
#include <mutex>

#include "base/context.h"

namespace qb {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::system_clock::time_point Now() const = 0;
  // The process-wide real clock.
  static const Clock& System();
};

class Sleeper {
 public:
  virtual ~Sleeper() = default;
  // Waits `d`, waking early when `ctx` ends; then gives the context's error.
  virtual Result<> Sleep(const Context& ctx, std::chrono::nanoseconds d) = 0;
  // The process-wide real sleeper.
  static Sleeper& Real();
};

// A clock that stands still unless moved; for tests and for code that replays times.
// Safe to read and move from several threads.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(std::chrono::system_clock::time_point start = std::chrono::system_clock::now())
      : now_(start) {}
  std::chrono::system_clock::time_point Now() const override {
    std::lock_guard lock(mu_);
    return now_;
  }
  // Moves the clock by `d` (backwards when negative).
  void Advance(std::chrono::system_clock::duration d) {
    std::lock_guard lock(mu_);
    now_ += d;
  }

 private:
  mutable std::mutex mu_;
  std::chrono::system_clock::time_point now_;
};

}  // namespace qb
