// The windowed start-up: acquires the data directory, the single-instance lock, the log, the
// vault, the configuration, the local database and the language packs in a fixed order, builds
// the application service and hands it to the window, which holds the main thread until it is
// closed. A failing step shows the start-failure window with a fixed Chinese heading naming
// the step and ends with status 1; a fault that unwinds into the start-up is written to a crash
// log and shown the same way, ending with status 2 when that window is closed (1 by its quit
// button). On every way out what the steps acquired is released in the reverse order: the
// service first (an active run ends before the database closes), then the log, the database,
// the first log and the lock. Closing the main window ends the process within the service's
// shutdown bound: when something of the service has not ended by then, the logs are closed,
// the lock released and the process ends at once, leaving the database to its journal.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "quillbridge/options.h"
#include "securestore/key_store.h"
#include "workbench/frame/fatal.h"

namespace qb::appsvc {
class Service;
}

namespace qb::quillbridge {

// The windows the start-up opens; tests replace them.
class WindowHost {
 public:
  virtual ~WindowHost() = default;
  // The start-failure window; returns when it is closed.
  virtual workbench::FatalOutcome ShowFatal(const std::string& title, const std::string& message,
                                            const std::string& logs_dir) = 0;
  // The main window over the service until the user closes it.
  virtual Result<> RunMain(appsvc::Service& svc, std::string_view version) = 0;
};

// The workbench's windows.
std::unique_ptr<WindowHost> NewWorkbenchHost();

struct GuiDeps {
  WindowHost* host = nullptr;  // null: the workbench's windows
  // The credential store protecting the vault's master key; empty: the system's.
  std::function<std::unique_ptr<securestore::KeyStore>()> key_store;
  // How long the service's shutdown waits; 0: the service's own bound (15 s).
  std::chrono::milliseconds shutdown_bound{0};
  // Ends the process at once with a status, when the service did not end within its bound;
  // empty: std::_Exit. A stand-in that returns has let go of what was stuck and waited for it
  // to end: the service is then destroyed and the start-up returns the status.
  std::function<void(int status)> end_process;
};

// Runs the windowed start-up and gives the exit status.
int RunGUI(const CliOptions& options, const GuiDeps& deps = {});

}  // namespace qb::quillbridge
