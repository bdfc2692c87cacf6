// Screenshots of the run page, the history with a task detail, and the settings page: the real
// frame and shell over a fake service holding a run, a history and a configuration.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "workbench/kit/ui.h"

namespace qb::workbench::screenshots {

struct PageShot {
  std::string name;
  std::function<void(kit::Ui&)> page;
  // Translation keys of texts or control labels the shot must show.
  std::vector<std::string> shows;
  // Translation keys of texts the shot must show whole (not cut with an ellipsis).
  std::vector<std::string> whole;
  float wheel = 0;  // lines the wheel turns down over the page before the shot
  std::string click;  // translation key of a control clicked before the shot (a drop-down opens)
};

// The pages of one theme and language; what they hold is made in the current language.
std::vector<PageShot> RunsPageShots();

}  // namespace qb::workbench::screenshots
