/*
 * Keeps a queue of faults per route and a table of latencies, all under one mutex. Tests and
 * control requests fill them while requests take from them.
 */
#include "fakecloud/fault_script.h"

namespace qb::fakecloud {

void FaultScript::Add(std::string route, Fault fault) {
  // Pending casts the count to size_t, so a negative one would become huge.
  if (fault.times < 1) fault.times = 1;
  std::lock_guard lock(mu_);
  queues_[std::move(route)].push_back(std::move(fault));
}

std::optional<Fault> FaultScript::Take(std::string_view route, std::string_view body) {
  std::lock_guard lock(mu_);
  auto it = queues_.find(route);
  if (it == queues_.end()) return std::nullopt;
  auto& queue = it->second;
  for (auto f = queue.begin(); f != queue.end(); ++f) {
    if (!f->match.empty() && body.find(f->match) == std::string_view::npos) continue;
    // Copied before the erase below, which invalidates f. A fault with times 3 is handed out three
    // times, each copy with times 1, and leaves the queue with the third.
    Fault taken = *f;
    taken.times = 1;
    if (--f->times <= 0) queue.erase(f);
    return taken;
  }
  return std::nullopt;
}

size_t FaultScript::Pending(std::string_view route) const {
  std::lock_guard lock(mu_);
  auto it = queues_.find(route);
  if (it == queues_.end()) return 0;
  size_t n = 0;
  // Counts uses, not entries: faults with times 3 and 1 give 4.
  for (const Fault& f : it->second) n += static_cast<size_t>(f.times);
  return n;
}

// Latencies stay.
void FaultScript::Clear() {
  std::lock_guard lock(mu_);
  queues_.clear();
}

void FaultScript::SetLatency(std::string_view route, std::chrono::milliseconds latency) {
  std::lock_guard lock(mu_);
  if (latency.count() <= 0) {
    auto it = latency_.find(route);
    if (it != latency_.end()) latency_.erase(it);
    return;
  }
  latency_[std::string(route)] = latency;
}

std::chrono::milliseconds FaultScript::Latency(std::string_view route) const {
  std::lock_guard lock(mu_);
  std::chrono::milliseconds total{0};
  if (auto it = latency_.find(route); it != latency_.end()) total += it->second;
  // With 200 ms for the route and 50 ms for "*" the wait is 250 ms.
  if (auto it = latency_.find(std::string_view("*")); it != latency_.end()) total += it->second;
  return total;
}

}  // namespace qb::fakecloud
