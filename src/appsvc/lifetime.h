// The open period of a service: operations enter it with a pass and leave when they return.
// Closing it refuses new passes, cancels the contexts of the passes out, and waits for them to
// be returned, so that nothing of the service still runs once its owner closes the store.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>

#include "base/context.h"

namespace qb::appsvc {

class Lifetime {
 public:
  // One operation inside the open period; returned when destroyed.
  class Pass {
   public:
    Pass(Pass&& other) noexcept : owner_(other.owner_), id_(other.id_), ctx_(other.ctx_) { other.owner_ = nullptr; }
    Pass& operator=(Pass&&) = delete;
    Pass(const Pass&) = delete;
    ~Pass();
    // Ends when the caller's context ends or the lifetime closes.
    const Context& ctx() const { return ctx_; }

   private:
    friend class Lifetime;
    Pass(Lifetime* owner, uint64_t id, Context ctx) : owner_(owner), id_(id), ctx_(std::move(ctx)) {}
    Lifetime* owner_;
    uint64_t id_;
    Context ctx_;
  };

  // A pass whose context is a child of `caller`; none once the lifetime is closed.
  std::optional<Pass> Enter(const Context& caller = Context::Background());
  // Refuses new passes, cancels the contexts of those out and waits until they are returned or
  // `bound` has passed; true when all were returned.
  bool Close(std::chrono::milliseconds bound);
  bool Closed() const;

 private:
  void Return(uint64_t id);

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::map<uint64_t, Context> out_;
  uint64_t next_id_ = 1;
  bool closed_ = false;
};

}  // namespace qb::appsvc
