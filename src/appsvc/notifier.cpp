/*
 * Runs the installed callback under a shared lock that Set takes exclusively, and separately thins
 * out frequent events by the atomic time of the last one let through.
 */
#include "appsvc/notifier.h"

#include <limits>
#include <mutex>

namespace qb::appsvc {

namespace {
// No throttled notification yet.
constexpr int64_t kNever = std::numeric_limits<int64_t>::min();
}  // namespace

void NotifierSlot::Set(std::function<void()> notifier) {
  std::unique_lock lock(mu_);
  notifier_ = std::move(notifier);
}

void NotifierSlot::Call() {
  std::shared_lock lock(mu_);
  if (notifier_) notifier_();
}

Throttle::Throttle(MonotonicNow now)
    : now_(now ? std::move(now) : MonotonicNow([] { return std::chrono::steady_clock::now(); })), last_ms_(kNever) {}

bool Throttle::Pass() {
  const int64_t now =
      std::chrono::duration_cast<std::chrono::milliseconds>(now_().time_since_epoch()).count();
  int64_t last = last_ms_.load();
  // kNever is tested first, since subtracting it could overflow. After a pass at 1000 ms, 1059 is
  // refused and 1060 goes on.
  if (last != kNever && now - last < kWindow.count()) return false;
  // Callers that read the same `last` race here; one swap succeeds, the rest get false.
  return last_ms_.compare_exchange_strong(last, now);
}

}  // namespace qb::appsvc
