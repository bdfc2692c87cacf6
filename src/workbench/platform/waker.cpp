/*
 * Pushes wake-up events under the same lock Close takes, so none is pushed once Close has
 * returned.
 */
#include "workbench/platform/waker.h"

namespace qb::workbench::platform {

void Waker::Wake() {
  std::lock_guard lock(mu_);
  if (closed_ || pending_.exchange(true)) return;
  push_();
}

void Waker::Close() {
  std::lock_guard lock(mu_);
  closed_ = true;
}

bool Waker::Closed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

}  // namespace qb::workbench::platform
