// The queues of scripted faults and the per-route latency; thread-safe.
#pragma once

#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "fakecloud/fault.h"

namespace qb::fakecloud {

class FaultScript {
 public:
  void Add(std::string route, Fault fault);
  // The fault for the next request of `route` with `body` (one use of the first queued fault
  // that applies to it), or none.
  std::optional<Fault> Take(std::string_view route, std::string_view body);
  size_t Pending(std::string_view route) const;
  void Clear();

  void SetLatency(std::string_view route, std::chrono::milliseconds latency);
  // The latency of `route` plus the one set for every route ("*").
  std::chrono::milliseconds Latency(std::string_view route) const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::deque<Fault>, std::less<>> queues_;
  std::map<std::string, std::chrono::milliseconds, std::less<>> latency_;
};

}  // namespace qb::fakecloud
