// The main window's way out, on every path (closed, failed, a fault unwinding).
#pragma once

#include "workbench/frame/app_service.h"
#include "workbench/frame/dispatcher.h"
#include "workbench/frame/tasks.h"

namespace qb::workbench {

// The service stops waking the window and is shut down first, within its one bound: a run is
// cancelled, and every wait inside the service ends, those of the window's own tasks included
// (a sign-out or a start waiting for a run). Then the window's tasks end and the UI-thread
// queue drops what they posted.
void EndWindow(AppService& svc, TaskRunner& tasks, Dispatcher& disp);

}  // namespace qb::workbench
