// The UI-thread queue: the one road by which work done on background tasks reaches the window's
// state. Background tasks post closures; the UI thread runs them in posting order at the start
// of its next frame. The queue is shared (tasks hold it, not the window's state) and closable:
// once the window is gone, posts are dropped.
#pragma once

#include <functional>
#include <mutex>
#include <vector>

namespace qb::workbench {

class Dispatcher {
 public:
  // `wake` runs after every accepted post, on the posting thread (it wakes the window).
  explicit Dispatcher(std::function<void()> wake = {}) : wake_(std::move(wake)) {}

  // Queues `fn` and wakes the window. False (and nothing queued) for an empty closure or after
  // Close. Safe from any thread.
  bool Post(std::function<void()> fn);
  // Runs the queued closures in order, outside the lock; closures posted while they run are
  // run by the same call. UI thread only.
  void Drain();
  // Drops what is queued and refuses further posts.
  void Close();
  bool Closed() const;

 private:
  mutable std::mutex mu_;
  std::vector<std::function<void()>> queue_;
  bool closed_ = false;
  std::function<void()> wake_;
};

}  // namespace qb::workbench
