// Input made up by a program instead of a person (tests and the scripted driver): pointer
// clicks at points, typed text and key presses, fed into the toolkit one step per frame so that
// each press and release is seen as a user's would be.
#pragma once

#include <deque>
#include <string>

struct ImGuiIO;

namespace qb::workbench::platform {

enum class Key { kEnter, kEscape, kTab, kBackspace };

class SyntheticInput {
 public:
  // A left click at (x, y): the pointer moves there in one frame (as a hand would, so the
  // control is hovered first), presses in the next and releases in the one after.
  void Click(float x, float y);
  // The pointer rests at (x, y) (hovering) for one frame.
  void Hover(float x, float y);
  void Type(std::string text);
  // Pastes `text` as a user would: it goes onto the clipboard, then Ctrl+V is pressed.
  void Paste(std::string text);
  void Press(Key key);
  // Scrolls the wheel over (x, y) by `lines` (positive: toward the top).
  void Wheel(float x, float y, float lines);

  bool Idle() const { return steps_.empty(); }
  // Lays the next step over `io`; call once per frame before the toolkit's NewFrame.
  void Apply(ImGuiIO& io);

 private:
  struct Step {
    enum class Kind { kMove, kPress, kRelease, kText, kPaste, kKeyDown, kKeyUp, kWheel } kind;
    float x = 0, y = 0;
    std::string text;
    Key key = Key::kEnter;
  };
  std::deque<Step> steps_;
  float x_ = -1, y_ = -1;
  bool down_ = false;
  int key_down_ = -1;
  bool ctrl_down_ = false;
};

}  // namespace qb::workbench::platform
