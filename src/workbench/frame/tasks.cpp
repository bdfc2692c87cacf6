/*
 * Runs each task on its own thread and keeps that thread in a list beside a flag the thread sets
 * when its task is over. Start uses the flags to join ended threads, and Shutdown empties the list
 * and waits for the rest. One mutex guards the list and closed_, so a task is either in the list
 * Shutdown takes or never started.
 */
#include "workbench/frame/tasks.h"

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace qb::workbench {
namespace {

class ThreadTasks final : public TaskRunner {
 public:
  explicit ThreadTasks(std::function<void(std::exception_ptr)> on_fault) : on_fault_(std::move(on_fault)) {}
  ~ThreadTasks() override { Shutdown(); }

  void Start(Task task) override {
    std::lock_guard lock(mu_);
    if (closed_ || !task) return;
    // Join the threads whose tasks have ended.
    std::erase_if(running_, [](Running& r) {
      if (!r.done->load()) return false;
      r.thread.join();
      return true;
    });
    auto done = std::make_shared<std::atomic<bool>>(false);
    running_.push_back({std::jthread([task = std::move(task), done, fault = on_fault_](std::stop_token stop) {
                          try {
                            task(stop);
                          } catch (...) {
                            if (fault) fault(std::current_exception());
                          }
                          done->store(true);
                        }),
                        done});
  }

  void Shutdown() override {
    // The list is swapped out so that the joins run without the lock: a task calling Start
    // meanwhile is turned away instead of deadlocking.
    std::vector<Running> running;
    {
      std::lock_guard lock(mu_);
      closed_ = true;
      running.swap(running_);
    }
    // All are asked before the first join, so they wind down side by side.
    for (Running& r : running) r.thread.request_stop();
    for (Running& r : running) {
      if (r.thread.joinable()) r.thread.join();
    }
  }

 private:
  struct Running {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex mu_;
  bool closed_ = false;
  std::vector<Running> running_;
  std::function<void(std::exception_ptr)> on_fault_;
};

}  // namespace

std::unique_ptr<TaskRunner> NewThreadTasks(std::function<void(std::exception_ptr)> on_fault) {
  return std::make_unique<ThreadTasks>(std::move(on_fault));
}

}  // namespace qb::workbench
