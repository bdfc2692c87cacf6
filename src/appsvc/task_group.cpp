/*
 * Runs each task on its own thread and counts those still running, so waiters sleep until the
 * count is zero. One mutex guards list, count and closed flag; returned threads are joined at the
 * next accepted start or wait, or on destruction.
 */
#include "appsvc/task_group.h"

#include <vector>

namespace qb::appsvc {

TaskGroup::~TaskGroup() {
  Close();
  std::list<Task> tasks;
  {
    std::lock_guard lock(mu_);
    // Swapping keeps the list nodes, so slot references in running tasks stay valid while they are
    // joined without mu_, which they need to finish.
    tasks.swap(tasks_);
  }
  // jthread joins as the list goes.
}

bool TaskGroup::Start(std::function<void()> task) {
  std::unique_lock lock(mu_);
  if (closed_) return false;
  ReapLocked(lock);
  ++running_;
  Task& slot = tasks_.emplace_back();
  // mu_ is still held, so the task cannot mark its slot done before the handle is stored.
  slot.thread = std::jthread([this, &slot, task = std::move(task)] {
    task();
    {
      std::lock_guard done_lock(mu_);
      slot.done = true;
      --running_;
    }
    cv_.notify_all();
  });
  return true;
}

bool TaskGroup::Wait(std::optional<std::chrono::milliseconds> bound) {
  std::unique_lock lock(mu_);
  auto all_done = [&] { return running_ == 0; };
  bool done = bound ? cv_.wait_for(lock, *bound, all_done) : (cv_.wait(lock, all_done), true);
  ReapLocked(lock);
  return done;
}

bool TaskGroup::WaitUnless(std::stop_token stop) {
  std::unique_lock lock(mu_);
  bool done = cv_.wait(lock, stop, [&] { return running_ == 0; });
  ReapLocked(lock);
  return done;
}

void TaskGroup::Close() {
  std::lock_guard lock(mu_);
  closed_ = true;
}

void TaskGroup::ReapLocked(std::unique_lock<std::mutex>& lock) {
  std::vector<std::jthread> finished;
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    if (it->done) {
      finished.push_back(std::move(it->thread));
      it = tasks_.erase(it);
    } else {
      ++it;
    }
  }
  if (finished.empty()) return;
  // A returned task only has its last lines to run; joining happens outside the lock they take.
  lock.unlock();
  finished.clear();
  lock.lock();
}

}  // namespace qb::appsvc
