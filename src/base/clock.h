// Injectable time: code that waits or stamps times takes a Clock and a Sleeper, so tests of
// retries and throttles never sleep for real.
#pragma once

#include <chrono>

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

}  // namespace qb
