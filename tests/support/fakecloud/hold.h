// Holds: requests of one route kept waiting at a chosen point of their handling until a test
// releases them, so races are set up by latches instead of by timing.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace qb::fakecloud {

// Where a held request waits.
enum class HoldPoint {
  kBeforeEffect,  // before the request is applied: releasing it lets it take effect
  kAfterEffect,   // after it was applied, before its answer is sent
};

// One hold on one route. Every request of the route that reaches the hold point, after the
// first `let_pass` ones, waits until the hold is released; after that, requests pass it without
// waiting.
class RouteHold {
 public:
  explicit RouteHold(int let_pass = 0) : let_pass_(let_pass) {}
  // Waits until at least `n` requests have reached the hold (held, let by, or passed once
  // released); false when `timeout` passed first.
  bool AwaitArrivals(int n, std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;
  // Requests that have reached the hold so far.
  int Arrivals() const;
  // Requests waiting at the hold right now.
  int Waiting() const;
  // Lets every waiting request, and every later one, go on. Idempotent.
  void Release();

  // Called by the fake for a request at the hold point: counts it and waits for the release.
  void Pass();

 private:
  const int let_pass_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  int arrivals_ = 0;
  int waiting_ = 0;
  bool released_ = false;
};

// The holds of every route; thread-safe.
class HoldBook {
 public:
  // A new hold on `route` at `point` that lets the first `let_pass` requests by; it stays in
  // place (released or not) until Clear.
  std::shared_ptr<RouteHold> Add(std::string route, HoldPoint point, int let_pass = 0);
  // Waits at every unreleased hold of `route` at `point`, in the order they were added.
  void Pass(std::string_view route, HoldPoint point);
  // Releases every hold and forgets them.
  void Clear();

 private:
  struct Entry {
    std::string route;
    HoldPoint point;
    std::shared_ptr<RouteHold> hold;
  };
  std::mutex mu_;
  std::vector<Entry> entries_;
};

}  // namespace qb::fakecloud
