// Interruptible waits for delayed and stalled requests: Stop() wakes every waiter at once, so
// shutting the fake down never waits for a scripted delay to run out; a woken request then
// ends as a stopped service ends it (see Stopped()).
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace qb::fakecloud {

class StopSignal {
 public:
  // Waits `d` or until Stop(); true when the whole wait passed.
  bool WaitFor(std::chrono::milliseconds d) {
    std::unique_lock lock(mu_);
    return !cv_.wait_for(lock, d, [this] { return stopped_; });
  }
  // Whether Stop() was called: the service is gone and answers nothing more.
  bool Stopped() {
    std::lock_guard lock(mu_);
    return stopped_;
  }
  void Stop() {
    {
      std::lock_guard lock(mu_);
      stopped_ = true;
    }
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopped_ = false;
};

}  // namespace qb::fakecloud
