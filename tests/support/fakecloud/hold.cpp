/*
 * Parks request threads on condition variables until another thread opens the hold. A request
 * enters through HoldBook::Pass, which picks the matching holds and calls RouteHold::Pass on each,
 * while a test watches the counters and calls Release or Clear.
 */
#include "fakecloud/hold.h"

namespace qb::fakecloud {

bool RouteHold::AwaitArrivals(int n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return arrivals_ >= n; });
}

int RouteHold::Arrivals() const {
  std::lock_guard lock(mu_);
  return arrivals_;
}

int RouteHold::Waiting() const {
  std::lock_guard lock(mu_);
  return waiting_;
}

void RouteHold::Release() {
  {
    std::lock_guard lock(mu_);
    released_ = true;
  }
  cv_.notify_all();
}

void RouteHold::Pass() {
  std::unique_lock lock(mu_);
  ++arrivals_;
  cv_.notify_all();
  // With let_pass_ 2, arrivals 1 and 2 return here and the third waits.
  if (arrivals_ <= let_pass_) return;
  ++waiting_;
  cv_.wait(lock, [&] { return released_; });
  --waiting_;
}

std::shared_ptr<RouteHold> HoldBook::Add(std::string route, HoldPoint point, int let_pass) {
  auto hold = std::make_shared<RouteHold>(let_pass);
  std::lock_guard lock(mu_);
  entries_.push_back(Entry{std::move(route), point, hold});
  return hold;
}

void HoldBook::Pass(std::string_view route, HoldPoint point) {
  std::vector<std::shared_ptr<RouteHold>> holds;
  {
    std::lock_guard lock(mu_);
    for (const Entry& e : entries_) {
      if (e.route == route && e.point == point) holds.push_back(e.hold);
    }
  }
  // Waits without the book's lock; otherwise one held request would block Add and Clear. The
  // copied pointers keep the holds alive if Clear runs meanwhile.
  for (const auto& hold : holds) hold->Pass();
}

void HoldBook::Clear() {
  std::vector<Entry> entries;
  {
    std::lock_guard lock(mu_);
    entries.swap(entries_);
  }
  for (const Entry& e : entries) e.hold->Release();
}

}  // namespace qb::fakecloud
