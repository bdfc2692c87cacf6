// What drawing a frame needs from the place it draws into (a window, or the window-less
// context of tests and benchmarks), and the steps of one frame.
#pragma once

#include <functional>

#include "workbench/platform/fonts.h"
#include "workbench/platform/redraw.h"
#include "workbench/platform/synthetic_input.h"
#include "workbench/platform/textures.h"

struct ImGuiContext;

namespace qb::workbench::platform {

struct FrameHooks {
  // A wake-up from another thread arrived (runs before the frame it causes).
  std::function<void()> wake;
  // Declares the frame between ImGui's NewFrame and Render; gives what the frame asks of the
  // loop (further frames while something settles or moves).
  std::function<Redraw()> draw;
  // Synthetic input laid over the real input before each frame (tests, the scripted driver).
  SyntheticInput* input = nullptr;
  // After the frame was drawn and before it is shown (reading the pixels back).
  std::function<void()> rendered;
};

class Surface {
 public:
  virtual ~Surface() = default;
  virtual Fonts& fonts() = 0;
  virtual Textures& textures() = 0;
};

// The longest time between the presses of a double click, unless the system says otherwise:
// SDL's own, which also counts the clicks of its button events.
inline constexpr float kDoubleClickSeconds = 0.5f;

// Makes an ImGui context over the shared font atlas with the settings every surface uses (no
// settings file, no cursor blinking, the double-click time of kDoubleClickSeconds) and makes it
// current.
ImGuiContext* NewImGuiContext(Fonts& fonts);

}  // namespace qb::workbench::platform
