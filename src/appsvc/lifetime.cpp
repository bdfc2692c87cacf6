/*
 * Tracks running operations by id in a map behind one mutex: Enter registers a cancellable
 * context, a destroyed Pass erases it, and Close waits until the map is empty.
 */
#include "appsvc/lifetime.h"

#include <vector>

namespace qb::appsvc {

Lifetime::Pass::~Pass() {
  if (owner_ != nullptr) owner_->Return(id_);
}

std::optional<Lifetime::Pass> Lifetime::Enter(const Context& caller) {
  std::lock_guard lock(mu_);
  // Checked under the same lock as the insert, so a pass is either refused or seen by Close.
  if (closed_) return std::nullopt;
  uint64_t id = next_id_++;
  Context ctx = caller.WithCancel();
  out_.emplace(id, ctx);
  return Pass(this, id, std::move(ctx));
}

bool Lifetime::Close(std::chrono::milliseconds bound) {
  std::vector<Context> out;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    for (const auto& [id, ctx] : out_) out.push_back(ctx);
  }
  // Cancelled with the mutex free, because Return needs it to take passes out meanwhile.
  for (const Context& ctx : out) ctx.Cancel();
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, bound, [&] { return out_.empty(); });
}

bool Lifetime::Closed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

void Lifetime::Return(uint64_t id) {
  {
    std::lock_guard lock(mu_);
    out_.erase(id);
  }
  cv_.notify_all();
}

}  // namespace qb::appsvc
