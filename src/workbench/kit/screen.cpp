/*
 * Runs one frame: Begin resets the Ui, the page declares into it, End draws.
 */
#include "workbench/kit/screen.h"

#include <imgui.h>

namespace qb::workbench::kit {

platform::Redraw Screen::Frame(const std::function<void(Ui&)>& page) {
  ImVec2 size = ImGui::GetIO().DisplaySize;
  ui_.Begin(size.x, size.y, theme_);
  if (page) page(ui_);
  return ui_.End();
}

}  // namespace qb::workbench::kit
