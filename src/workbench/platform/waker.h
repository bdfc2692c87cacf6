// Waking the window from any thread: one event in the window's queue however many wake-ups
// arrive before the window handles it. After `Close` wake-ups are dropped.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>

namespace qb::workbench::platform {

class Waker {
 public:
  // `push` puts one wake-up event into the window's event queue; it must be thread-safe.
  explicit Waker(std::function<void()> push) : push_(std::move(push)) {}

  // Safe from any thread; coalesced until the window calls `Taken`.
  void Wake();
  // The window took the pending wake-up; the next Wake pushes a new event.
  void Taken() { pending_.store(false); }
  // The window is gone: later wake-ups do nothing.
  void Close();
  bool Closed() const;

 private:
  mutable std::mutex mu_;  // orders Wake against Close
  bool closed_ = false;
  std::atomic<bool> pending_{false};
  std::function<void()> push_;
};

}  // namespace qb::workbench::platform
