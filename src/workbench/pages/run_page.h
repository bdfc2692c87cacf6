// The run page's own state; the page itself is Model::RunPage (run_page.cpp).
#pragma once

#include "workbench/kit/ui.h"

namespace qb::workbench {

struct RunPageState {
  bool showLogs = false;     // the run log is shown; hidden until the user ticks the box
  kit::ListState itemList;   // the failed-and-skipped list
  kit::ListState logScroll;  // the run log
};

}  // namespace qb::workbench
