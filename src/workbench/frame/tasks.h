// Background work of the window. Every task gets a stop token; Shutdown asks every task to stop
// and waits until all have ended, so that none outlives the window. A task that throws does not
// end the process on its thread: its exception goes to the fault handler (the window rethrows
// it on its own thread, where the start-up's crash catcher takes it).
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <stop_token>

namespace qb::workbench {

using Task = std::function<void(std::stop_token)>;

class TaskRunner {
 public:
  virtual ~TaskRunner() = default;
  // Starts `task`; after Shutdown tasks are not started.
  virtual void Start(Task task) = 0;
  // Requests every running task to stop and waits for all of them.
  virtual void Shutdown() = 0;
};

// One thread per task; finished threads are joined as new tasks start.
std::unique_ptr<TaskRunner> NewThreadTasks(std::function<void(std::exception_ptr)> on_fault);

}  // namespace qb::workbench
