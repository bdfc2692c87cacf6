/*
 * Shuts down in a fixed order, leaving the tasks unjoined when the service did not end.
 */
#include "workbench/frame/window_end.h"

namespace qb::workbench {

bool EndWindow(AppService& svc, TaskRunner& tasks, Dispatcher& disp) {
  svc.SetNotifier({});
  const bool ended = svc.Shutdown();
  disp.Close();
  if (!ended) return false;
  tasks.Shutdown();
  return true;
}

}  // namespace qb::workbench
