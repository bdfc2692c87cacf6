// Cancellation and deadlines, passed wherever a blocking call may have to stop early.
//
// A Context is a cheap handle; copies share the same state. A child made by `WithCancel` or
// `WithDeadline` is cancelled when its parent is. Waits (`Sleep`, HTTP transfers, retry
// back-off) wake as soon as the context is cancelled or its deadline passes.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

#include "base/error.h"

namespace qb {

// "context canceled": the sentinel of a cancelled context.
const Error& ErrCanceled();
// "context deadline exceeded": the sentinel of a context whose deadline passed.
const Error& ErrDeadlineExceeded();
// True for errors caused by either sentinel.
bool IsContextError(const Error& e);

class Context {
 public:
  using Clock = std::chrono::steady_clock;

  // A context that is never cancelled and has no deadline.
  static Context Background();

  // A child with its own cancel switch; `Cancel()` on the child never reaches the parent.
  Context WithCancel() const;
  // A child that expires at `deadline` (or the parent's, whichever is earlier).
  Context WithDeadline(Clock::time_point deadline) const;
  Context WithTimeout(Clock::duration timeout) const { return WithDeadline(Clock::now() + timeout); }

  // Cancels this context and its children. Safe from any thread, idempotent.
  void Cancel() const;

  // Nothing while live; ErrCanceled() or ErrDeadlineExceeded() once done.
  std::optional<Error> Err() const;
  bool Done() const { return Err().has_value(); }
  std::optional<Clock::time_point> Deadline() const;
  std::stop_token StopToken() const;

  // Waits for `d` or until the context ends; gives the context's error when it ended first.
  Result<> Sleep(Clock::duration d) const;

 private:
  struct State;
  explicit Context(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace qb
