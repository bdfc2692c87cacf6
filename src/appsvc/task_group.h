// Threads a service owns: each started task runs on a std::jthread of its own, and the group
// joins every one of them before it dies.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

namespace qb::appsvc {

class TaskGroup {
 public:
  TaskGroup() = default;
  // Joins every task (waiting as long as they take).
  ~TaskGroup();
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // Runs `task` on a new thread; false, without running it, once the group is closed.
  bool Start(std::function<void()> task);
  // Waits until every started task has returned, or `bound` has passed (none: no bound); true
  // when all have returned. Must not be called from one of the group's own tasks.
  bool Wait(std::optional<std::chrono::milliseconds> bound = std::nullopt);
  // Waits until every started task has returned, or `stop` is requested; true when all have
  // returned. Must not be called from one of the group's own tasks.
  bool WaitUnless(std::stop_token stop);
  // Refuses further starts.
  void Close();

 private:
  struct Task {
    std::jthread thread;
    bool done = false;
  };
  // Joins the threads of returned tasks and forgets them; called with mu_ held.
  void ReapLocked(std::unique_lock<std::mutex>& lock);

  std::mutex mu_;
  std::condition_variable_any cv_;
  std::list<Task> tasks_;
  int running_ = 0;
  bool closed_ = false;
};

}  // namespace qb::appsvc
