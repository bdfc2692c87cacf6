#include "workbench/platform/pointer_tracker.h"

#include <imgui.h>

#include <cfloat>

namespace qb::workbench::platform {

void PointerTracker::Place(float x, float y) {
  known_ = inside_ = true;
  x_ = x;
  y_ = y;
}

void PointerTracker::Moved(float x, float y) { Place(x, y); }

void PointerTracker::Pressed(float x, float y) {
  Place(x, y);
  if (!seen_ || x != seen_x_ || y != seen_y_) held_ = Held::kHoverFirst;
}

void PointerTracker::Released(float x, float y) { Place(x, y); }

void PointerTracker::Apply(ImGuiIO& io, double now) {
  if (known_) {
    bool any_down = false;
    for (bool down : io.MouseDown) any_down |= down;
    io.MousePos = inside_ || any_down ? ImVec2(x_, y_) : ImVec2(-FLT_MAX, -FLT_MAX);
  }
  switch (held_) {
    case Held::kHoverFirst:
      io.MouseDown[0] = false;
      held_ = Held::kPressNow;
      break;
    case Held::kPressNow:
      // Down in this frame even when the release came in the same batch as the press: the
      // release shows in the next frame.
      io.MouseDown[0] = true;
      held_ = Held::kNone;
      break;
    case Held::kNone: break;
  }
  seen_ = true;
  seen_x_ = io.MousePos.x;
  seen_y_ = io.MousePos.y;
  // The toolkit's double click: a press within its double-click time of the one before, as
  // io.MouseClickedTime records that one.
  if (io.MouseDown[0] && io.MouseDownDuration[0] < 0) {
    if (stamp_ && seen_stamp_) io.MouseClickedTime[0] = now - static_cast<double>(static_cast<uint32_t>(*stamp_ - *seen_stamp_)) / 1000.0;
    seen_stamp_ = stamp_;
    stamp_.reset();
  }
}

}  // namespace qb::workbench::platform
