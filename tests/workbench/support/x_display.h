// The test's own connection to the X display the program runs on: what the screen shows
// (whatever window drew it, the program's GL window or a native view inside it), and real input
// through the XTest extension, as a person's mouse and keyboard give it.
#pragma once

#include <optional>
#include <string>

#include "workbench/kit/geometry.h"
#include "workbench/platform/window.h"

typedef struct _XDisplay Display;

namespace qb::workbench::testing {

class XDisplay {
 public:
  // The display $DISPLAY names; check `ok()`.
  XDisplay();
  ~XDisplay();
  XDisplay(const XDisplay&) = delete;
  XDisplay& operator=(const XDisplay&) = delete;
  bool ok() const { return display_ != nullptr; }

  // The whole screen, straight RGBA.
  platform::Pixels Grab();

  // A press and release of the left button at (x, y), held as long as a hand holds it.
  void Click(int x, int y);
  // Presses the left button at `from`, moves in steps to `to` and releases it there.
  void Drag(kit::Vec2 from, kit::Vec2 to);
  // Types ASCII text key by key.
  void Type(const std::string& text);
  // Presses and releases the key named as X names it ("Escape", "Return").
  void Key(const std::string& name);

 private:
  void KeyOf(unsigned long keysym, bool shift);
  Display* display_ = nullptr;
};

// The box of the pixels near `rgb` (0xRRGGBB); none when there are none.
std::optional<kit::Rect> FindColour(const platform::Pixels& p, uint32_t rgb, int tolerance = 8);

}  // namespace qb::workbench::testing
