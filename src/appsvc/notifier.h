// How the service tells the window to draw again: the notifier slot, and the throttle that
// limits notifications of frequent events to one per 60 ms.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <shared_mutex>

namespace qb::appsvc {

// A monotonic time source; the wall clock may step back, this never does.
using MonotonicNow = std::function<std::chrono::steady_clock::time_point()>;

// The installed notifier. Calls may come from any thread at once; `Set` waits for calls under
// way, so once it returns the previous notifier is never called again. A notifier must not call
// `Set` itself.
class NotifierSlot {
 public:
  void Set(std::function<void()> notifier);
  // Calls the notifier when one is installed.
  void Call();

 private:
  std::shared_mutex mu_;
  std::function<void()> notifier_;
};

// One caller per window of 60 ms passes; the first event of a window passes and later ones in
// it are dropped (no trailing call). Measured on a monotonic clock.
class Throttle {
 public:
  static constexpr std::chrono::milliseconds kWindow{60};

  // A null `now` reads std::chrono::steady_clock.
  explicit Throttle(MonotonicNow now);
  // True for the one caller that opens a new window.
  bool Pass();

 private:
  MonotonicNow now_;
  std::atomic<int64_t> last_ms_;
};

}  // namespace qb::appsvc
