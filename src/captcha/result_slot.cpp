/*
 * Passes one string between threads, with the value and its three flags guarded by mu_.
 */
#include "captcha/result_slot.h"

namespace qb::captcha {

bool ResultSlot::Offer(std::string value) {
  {
    std::lock_guard lock(mu_);
    if (accepted_ || refusing_ || closed_) return false;
    accepted_ = true;
    value_ = std::move(value);
  }
  // Notified after unlocking, so the woken waiter need not block on mu_.
  cv_.notify_all();
  return true;
}

void ResultSlot::RefuseOffers() {
  std::lock_guard lock(mu_);
  refusing_ = true;
}

void ResultSlot::Close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  cv_.notify_all();
}

ResultSlot::Outcome ResultSlot::Take(std::stop_token stop, Clock::time_point until, std::string& value) {
  std::unique_lock lock(mu_);
  cv_.wait_until(lock, stop, until, [this] { return value_.has_value() || closed_; });
  // Checked before closed_, so a result accepted before Close is still delivered. accepted_ stays
  // set after the reset.
  if (value_) {
    value = std::move(*value_);
    value_.reset();
    return Outcome::kValue;
  }
  if (closed_) return Outcome::kClosed;
  if (stop.stop_requested()) return Outcome::kStopped;
  return Outcome::kTimedOut;
}

}  // namespace qb::captcha
