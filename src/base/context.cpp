/*
 * Implements contexts as shared states linked from child to parent. Cancelling requests a stop on
 * the state's source; a callback passes it down to each child, and a second callback wakes that
 * child's sleepers. Deadlines start no timer: they are copied into the child and compared with the
 * clock whenever Err or Sleep looks.
 */
#include "base/context.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace qb {

const Error& ErrCanceled() {
  // The single static object is the identity that Is compares; another Error with the same text
  // would not match.
  static const Error e("context canceled");
  return e;
}

const Error& ErrDeadlineExceeded() {
  static const Error e("context deadline exceeded");
  return e;
}

bool IsContextError(const Error& e) { return e.Is(ErrCanceled()) || e.Is(ErrDeadlineExceeded()); }

struct Context::State {
  std::stop_source source;
  std::optional<Clock::time_point> deadline;
  std::shared_ptr<State> parent;  // keeps the parent's callbacks alive
  std::optional<std::stop_callback<std::function<void()>>> link;
  std::mutex mu;
  std::condition_variable cv;
  // Declared last so that it is destroyed first, while the mutex and condition variable its
  // callback uses still exist.
  std::optional<std::stop_callback<std::function<void()>>> wake;
};

Context Context::Background() {
  // Every call must share this one state, because Cancel and Sleep recognise the root by its
  // pointer.
  static const Context background(std::make_shared<State>());
  return background;
}

Context Context::WithCancel() const {
  auto child = std::make_shared<State>();
  child->parent = state_;
  child->deadline = state_->deadline;
  std::stop_source src = child->source;
  // If the parent is already cancelled, the callback runs right here and the child starts out
  // cancelled.
  child->link.emplace(state_->source.get_token(), std::function<void()>([src]() mutable { src.request_stop(); }));
  // A raw pointer, since a shared one held inside the state would keep the state alive for good.
  auto* raw = child.get();
  child->wake.emplace(child->source.get_token(), std::function<void()>([raw] {
                        // Taking the lock keeps the notification from falling between a sleeper's
                        // check and its wait, where it would be lost.
                        std::lock_guard lock(raw->mu);
                        raw->cv.notify_all();
                      }));
  return Context(std::move(child));
}

Context Context::WithDeadline(Clock::time_point deadline) const {
  Context child = WithCancel();
  if (!child.state_->deadline || deadline < *child.state_->deadline) child.state_->deadline = deadline;
  return child;
}

void Context::Cancel() const {
  if (state_ == Background().state_) return;  // the root is never cancelled
  state_->source.request_stop();
}

std::optional<Error> Context::Err() const {
  // Cancellation is tested first, so it wins when the deadline has passed as well.
  if (state_->source.stop_requested()) return ErrCanceled();
  if (state_->deadline && Clock::now() >= *state_->deadline) return ErrDeadlineExceeded();
  return std::nullopt;
}

std::optional<Context::Clock::time_point> Context::Deadline() const { return state_->deadline; }

std::stop_token Context::StopToken() const { return state_->source.get_token(); }

Result<> Context::Sleep(Clock::duration d) const {
  if (auto err = Err()) return Fail(*err);
  auto until = Clock::now() + d;
  bool hits_deadline = state_->deadline && *state_->deadline <= until;
  // With 3 seconds left, a 10 second sleep ends after 3 and the check below reports the deadline.
  if (hits_deadline) until = *state_->deadline;
  // The root has no wake callback and cannot be cancelled, so a plain sleep is enough.
  if (state_ == Background().state_) {
    std::this_thread::sleep_until(until);
  } else {
    std::unique_lock lock(state_->mu);
    state_->cv.wait_until(lock, until, [&] { return state_->source.stop_requested(); });
  }
  if (auto err = Err()) return Fail(*err);
  return {};
}

}  // namespace qb
