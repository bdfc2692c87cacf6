// The main window's way out, on every path (closed, failed, a fault unwinding).
#pragma once

#include "workbench/frame/app_service.h"
#include "workbench/frame/dispatcher.h"
#include "workbench/frame/tasks.h"

namespace qb::workbench {

// The service stops waking the window and is shut down first, within its one bound: a run is
// cancelled, and every wait inside the service ends, those of the window's own tasks included
// (a sign-out or a start waiting for a run). The UI-thread queue drops what the tasks post.
// Then the window's tasks end, and true. When the service did not end within its bound, one of
// the window's tasks may be stuck inside it: nothing more is waited for, and false; the caller
// leaves the tasks to the process's end, which follows at once.
bool EndWindow(AppService& svc, TaskRunner& tasks, Dispatcher& disp);

}  // namespace qb::workbench
