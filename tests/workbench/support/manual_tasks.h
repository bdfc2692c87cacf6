// A task runner for tests: started tasks wait until the test runs them, one at a time, on the
// test's thread.
#pragma once

#include <deque>
#include <stop_token>
#include <utility>

#include "workbench/frame/tasks.h"

namespace qb::workbench::testing {

class ManualTasks final : public TaskRunner {
 public:
  void Start(Task task) override {
    if (!shut_down_ && task) queue_.push_back(std::move(task));
  }
  // Drops the tasks not run yet.
  void Shutdown() override {
    shut_down_ = true;
    stop_.request_stop();
    queue_.clear();
  }
  // Runs the oldest waiting task; false when none waits.
  bool RunNext() {
    if (queue_.empty()) return false;
    Task t = std::move(queue_.front());
    queue_.pop_front();
    t(stop_.get_token());
    return true;
  }
  // Runs the task started last of those waiting, ahead of older ones: work that ends in
  // another order than it began.
  bool RunNewest() {
    if (queue_.empty()) return false;
    Task t = std::move(queue_.back());
    queue_.pop_back();
    t(stop_.get_token());
    return true;
  }
  // Runs waiting tasks (also those they start) until none waits; gives how many ran.
  int RunAll() {
    int n = 0;
    while (RunNext()) ++n;
    return n;
  }
  size_t Pending() const { return queue_.size(); }

 private:
  std::deque<Task> queue_;
  std::stop_source stop_;
  bool shut_down_ = false;
};

}  // namespace qb::workbench::testing
