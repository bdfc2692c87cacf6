// Drives a page in the window-less ImGui context, as a user would: frames, clicks on controls
// found by their label in the registry of the last frame, typed text and key presses. The fonts
// are the real ones (Noto Sans CJK through fontconfig), loaded once per process.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "workbench/kit/registry.h"
#include "workbench/kit/screen.h"
#include "workbench/platform/headless.h"
#include "workbench/platform/synthetic_input.h"

namespace qb::workbench::testing {

class HeadlessDriver {
 public:
  explicit HeadlessDriver(float width = 1180, float height = 760);
  ~HeadlessDriver();

  // The fonts every driver of this process shares; the process stops when they cannot load.
  static std::shared_ptr<platform::Fonts> SharedFonts();

  void SetPage(std::function<void(kit::Ui&)> page) { page_ = std::move(page); }
  void SetTheme(const kit::Theme& theme) { screen_.SetTheme(theme); }
  // Runs `n` frames, each moving the clock by a frame's time (Headless::kFrameInterval, as the
  // toolkit sees it); gives what the last one asks for next.
  platform::Redraw Frame(int n = 1);
  // Clicks the `nth` control labelled `label` in the last frame as a hand does: the pointer
  // moves there, presses, holds for `hold` of the frames' clock and releases; then the frames
  // the window would draw after it (while what they show is still settling). False (and no
  // frames) when the last frame had no such control.
  bool Click(std::string_view label, int nth = 0,
             std::chrono::milliseconds hold = platform::SyntheticInput::kClickHold);
  // Double-clicks the control as a hand does, the second press `gap` after the first (see
  // SyntheticInput::DoubleClick); false (and no frames) when the last frame had no such control.
  bool DoubleClick(std::string_view label, std::chrono::milliseconds gap);
  // Clicks at a point of the window (where there may be nothing).
  void ClickAt(float x, float y, std::chrono::milliseconds hold = platform::SyntheticInput::kClickHold);
  // Presses at one point, moves to another with the button held, releases there.
  void DragBetween(kit::Vec2 from, kit::Vec2 to);
  // Points at the control and runs the frames until a tooltip it opens is on screen: the
  // hover is seen in one frame, the tooltip opens in the next, hidden while it is sized, and
  // shows in the one after.
  bool Hover(std::string_view label, int nth = 0);
  void Type(std::string_view text);
  // Puts `text` on the clipboard and presses Ctrl+V.
  void Paste(std::string_view text);
  void Press(platform::Key key);

  const kit::Registry& registry() const { return screen_.ui().registry(); }
  std::optional<kit::Control> Find(std::string_view label, int nth = 0) const { return registry().FindControl(label, nth); }
  bool Shows(std::string_view text) const { return registry().ShowsText(text); }
  kit::Ui& ui() { return screen_.ui(); }
  platform::Fonts& fonts() { return surface_.fonts(); }
  platform::Surface& surface() { return surface_; }
  ManualClock& clock() { return clock_; }

 private:
  // Runs the frames of the queued input, then the frames that settle what it changed.
  void RunInput();

  ManualClock clock_;
  platform::Headless surface_;
  kit::Screen screen_;
  platform::SyntheticInput input_;
  std::function<void(kit::Ui&)> page_;
};

// Whether the last frame showed `text` as a tooltip.
bool ShowsTooltip(const kit::Registry& registry, std::string_view text);

}  // namespace qb::workbench::testing
