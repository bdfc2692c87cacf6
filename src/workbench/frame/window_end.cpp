#include "workbench/frame/window_end.h"

namespace qb::workbench {

void EndWindow(AppService& svc, TaskRunner& tasks, Dispatcher& disp) {
  svc.SetNotifier({});
  (void)svc.Shutdown();
  tasks.Shutdown();
  disp.Close();
}

}  // namespace qb::workbench
