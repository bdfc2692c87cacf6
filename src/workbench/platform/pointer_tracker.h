// The pointer as the window's mouse events place it, laid over what the toolkit's SDL back end
// read at the start of a frame.
//
// The back end polls the global pointer, which SDL caches under X11 and which can lag behind
// the events: a press could land on the control the pointer rested on before the last move.
// The events' own positions are used instead.
//
// A press that arrives at a point where no frame has shown the pointer yet (the pointer jumped
// there and pressed within one batch of events) is held back for one frame: that frame shows
// the pointer hovering at the press point, the next one presses. The toolkit decides what a
// press hits partly from what was hovered in the frame before, as it is after a hand's approach.
//
// The toolkit counts the presses of a double click by the time between the frames that saw
// them, which a slow frame stretches or shrinks; where the display tells when each press
// happened (X11), the time between presses is taken from it instead.
#pragma once

#include <cstdint>
#include <optional>

struct ImGuiIO;

namespace qb::workbench::platform {

class PointerTracker {
 public:
  void Moved(float x, float y);
  // The left button went down or up at (x, y).
  void Pressed(float x, float y);
  void Released(float x, float y);
  void Entered() { inside_ = true; }
  void Left() { inside_ = false; }
  // The display's own time, in milliseconds, of the left press that comes next.
  void Stamped(uint32_t ms) { stamp_ = ms; }

  // Once per frame, after the back end's NewFrame: the pointer's position (nowhere when it is
  // outside the window and no button is held), a held-back press, and for a press the toolkit
  // sees in this frame, the time of the press before it as the display's times place it. `now`
  // is the time the toolkit gives this frame (its time so far and the frame's DeltaTime).
  void Apply(ImGuiIO& io, double now);

 private:
  void Place(float x, float y);

  bool known_ = false, inside_ = false;
  float x_ = 0, y_ = 0;
  bool seen_ = false;  // where the last frame showed the pointer
  float seen_x_ = 0, seen_y_ = 0;
  enum class Held { kNone, kHoverFirst, kPressNow } held_ = Held::kNone;
  std::optional<uint32_t> stamp_;       // of the press that has not been seen yet
  std::optional<uint32_t> seen_stamp_;  // of the last press the toolkit saw
};

}  // namespace qb::workbench::platform
