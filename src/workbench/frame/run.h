// The main window: opened over the application service and run until the user closes it.
#pragma once

#include <string_view>

#include "base/error.h"
#include "workbench/frame/app_service.h"
#include "workbench/platform/desktop.h"

namespace qb::appsvc {
class Service;
}

namespace qb::workbench {

// Builds the Model, installs the window's repaint request as the service's notifier, starts a
// refresh and a scan when a session is stored, and runs the window until it is closed. Before
// it returns the notifier is removed, the service is shut down, every background task has
// ended and the UI-thread queue is closed (EndWindow); when the service did not end within its
// bound, its stuck tasks are left to the process's end, which the caller brings about at once.
// Gives an error when the window cannot be opened.
Result<> Run(appsvc::Service& svc, std::string_view version);
Result<> RunWindow(AppService& svc, std::string_view version, platform::Desktop& desktop);

}  // namespace qb::workbench
