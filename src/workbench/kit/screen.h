// One window's frames: each frame the page is declared into the Ui at the window's size and in
// its theme, then laid out and drawn.
#pragma once

#include <functional>

#include "base/clock.h"
#include "workbench/kit/ui.h"

namespace qb::workbench::kit {

class Screen {
 public:
  Screen(platform::Surface& surface, const Clock& clock) : ui_(surface, clock) {}

  void SetTheme(const Theme& theme) { theme_ = theme; }
  const Theme& theme() const { return theme_; }
  // Declares and draws one frame of `page`; call between the toolkit's NewFrame and Render.
  // Gives what the frame asks for next (Ui::End).
  platform::Redraw Frame(const std::function<void(Ui&)>& page);
  Ui& ui() { return ui_; }
  const Ui& ui() const { return ui_; }

 private:
  Ui ui_;
  Theme theme_ = BrandTheme(false);
};

}  // namespace qb::workbench::kit
