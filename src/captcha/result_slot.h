// The one-slot hand-over between the page server's request threads and a waiting caller.
//
// At most one result is ever accepted: the first offer is kept, every later one is dropped,
// and offering never blocks. All methods may be called from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

namespace qb::captcha {

class ResultSlot {
 public:
  using Clock = std::chrono::steady_clock;

  // Keeps `value` when no result was accepted before and the slot is still open for offers;
  // gives whether it was kept.
  bool Offer(std::string value);
  // Later offers are dropped; a waiter is not woken (the session was closed by its owner).
  void RefuseOffers();
  // Ends the slot: later offers are dropped and waiters wake with kClosed (serving failed).
  void Close();

  enum class Outcome { kValue, kClosed, kStopped, kTimedOut };
  // Waits until a result is there (taken into `value`), the slot is closed, `stop` is requested
  // or `until` passes, whichever comes first. A result already there wins over the others.
  Outcome Take(std::stop_token stop, Clock::time_point until, std::string& value);

 private:
  std::mutex mu_;
  std::condition_variable_any cv_;
  bool accepted_ = false;  // a result was accepted once; no other ever will be
  bool refusing_ = false;
  bool closed_ = false;
  std::optional<std::string> value_;
};

}  // namespace qb::captcha
