// Keys as the window's key events report them, laid over what the toolkit's SDL back end set
// while reading the events before a frame.
//
// The toolkit reads the keyboard once a frame: a key pressed and released between two frames
// (a quick stroke while a frame is drawn, or while the glyph atlas is rebuilt) would leave it
// up, and the stroke would be lost. Such a key is shown down for one frame, and up in the next.
// A frame also sees the modifiers that were held when the last key since the frame before went
// down: the back end reads the modifiers as they are when it looks, by which time a quick Ctrl
// may be up again (Ctrl+A struck as one quick chord).
#pragma once

#include <optional>
#include <vector>

struct ImGuiIO;

namespace qb::workbench::platform {

// Modifier keys held.
struct KeyMods {
  bool ctrl = false, shift = false, alt = false, super = false;
};

class KeyTracker {
 public:
  // `key` (the back end's index into the toolkit's key array) went down with `mods` held.
  void Pressed(int key, KeyMods mods);
  void Released(int key);

  // Once per frame, after the back end read the events: quick strokes are down in this frame,
  // with the modifiers of the last press; those of the frame before are up again, and the
  // modifiers are `now` again.
  void Apply(ImGuiIO& io, KeyMods now);

 private:
  std::vector<int> down_;   // pressed since the last frame, not released yet
  std::vector<int> quick_;  // pressed and released since the last frame
  std::vector<int> shown_;  // quick strokes the last frame showed down
  std::optional<KeyMods> press_mods_;  // of the last press since the last frame
  bool mods_shown_ = false;            // the last frame showed a press's modifiers
};

}  // namespace qb::workbench::platform
