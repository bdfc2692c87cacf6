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
  int width = 1180, height = 860;
  bool dark = false;
  std::string_view lang;
  std::function<void(kit::Ui&)> page;
  // Translation keys of texts or control labels the shot must show.
  std::vector<std::string> shows;
};

std::vector<PageShot> RunsPageShots();

}  // namespace qb::workbench::screenshots
