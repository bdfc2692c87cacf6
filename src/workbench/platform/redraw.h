// What a drawn frame asks of the window's loop.
#pragma once

#include <cstdint>

namespace qb::workbench::platform {

// Ordered from least to most urgent: of two needs, the larger one wins.
enum class Redraw : uint8_t {
  // Nothing on the frame changes any more: the next frame waits for input or a wake-up.
  kIdle,
  // Something moves (a spinner, an indeterminate bar): frames at the animation rate.
  kAnimation,
  // What the frame shows is still settling (a click's result not drawn yet, a menu or dialog
  // in its first, hidden frame, a dialog's dimming fading in): the next frame at once.
  kSettle,
};

inline Redraw Max(Redraw a, Redraw b) { return a > b ? a : b; }

}  // namespace qb::workbench::platform
