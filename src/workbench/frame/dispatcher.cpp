/*
 * Passes closures from posting threads to the draining one; a single mutex guards the queue and
 * the closed flag.
 */
#include "workbench/frame/dispatcher.h"

namespace qb::workbench {

bool Dispatcher::Post(std::function<void()> fn) {
  if (!fn) return false;
  {
    std::lock_guard lock(mu_);
    if (closed_) return false;
    queue_.push_back(std::move(fn));
  }
  // Called with the lock released, so `wake_` may itself use the dispatcher without deadlock.
  if (wake_) wake_();
  return true;
}

void Dispatcher::Drain() {
  for (;;) {
    std::vector<std::function<void()>> batch;
    {
      std::lock_guard lock(mu_);
      if (queue_.empty() || closed_) return;
      batch.swap(queue_);
    }
    // Close called from a closure does not stop the rest of this batch.
    for (auto& fn : batch) fn();
  }
}

void Dispatcher::Close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  queue_.clear();
}

bool Dispatcher::Closed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

}  // namespace qb::workbench
