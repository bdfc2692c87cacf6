// Input made up by a program instead of a person (tests and the scripted driver): pointer
// clicks and drags at points, typed text and key presses, fed into the toolkit one step per
// frame and timed by the frames' own clock (the toolkit's DeltaTime), so that a press is held
// over several frames as a hand holds it.
#pragma once

#include <chrono>
#include <deque>
#include <string>

struct ImGuiIO;

namespace qb::workbench::platform {

enum class Key { kEnter, kEscape, kTab, kBackspace };

class SyntheticInput {
 public:
  // How long a click holds the button unless told otherwise: a person's click lasts about
  // 60–150 ms, several frames of the window.
  static constexpr std::chrono::milliseconds kClickHold{120};

  // A left click at (x, y): the pointer moves there in one frame (so the control is hovered
  // first, as a hand's approach does), presses in the next, and releases in the first frame
  // at which `hold` has passed since the press. A click at the point of the last press waits
  // out the double-click time since it first: it is a click of its own, not that one's second.
  void Click(float x, float y, std::chrono::milliseconds hold = kClickHold);
  // A double click at (x, y): as Click, with each press held kDoubleClickHold, the second
  // coming `gap` after the first.
  void DoubleClick(float x, float y, std::chrono::milliseconds gap);
  static constexpr std::chrono::milliseconds kDoubleClickHold{60};
  // Presses at (x0, y0), moves to (x1, y1) over a few frames with the button held, and
  // releases there once `hold` has passed since the press (dragging a scroll bar's thumb).
  void Drag(float x0, float y0, float x1, float y1, std::chrono::milliseconds hold = kClickHold);
  // The pointer rests at (x, y) (hovering) for one frame.
  void Hover(float x, float y);
  void Type(std::string text);
  // Pastes `text` as a user would: it goes onto the clipboard, then Ctrl+V is pressed.
  void Paste(std::string text);
  void Press(Key key);
  // Scrolls the wheel over (x, y) by `lines` (positive: toward the top).
  void Wheel(float x, float y, float lines);

  bool Idle() const { return steps_.empty(); }
  // Off: Apply leaves the pointer, the buttons and the keys as the window's real input set
  // them (a person's hands are on the window). Any new step turns it on again.
  void SetActive(bool on) { active_ = on; }
  // Lays the next step over `io`; call once per frame before the toolkit's NewFrame, after
  // its DeltaTime was set.
  void Apply(ImGuiIO& io);

 private:
  struct Step {
    enum class Kind { kMove, kPress, kRelease, kText, kPaste, kKeyDown, kKeyUp, kWheel } kind;
    float x = 0, y = 0;
    std::string text;
    Key key = Key::kEnter;
    // How long after the last press: kRelease comes then (the press is held so long), kPress
    // not before.
    std::chrono::milliseconds hold{0};
    // kPress: begins a click of its own (see Click).
    bool alone = false;
  };
  void Add(Step step);

  std::deque<Step> steps_;
  bool active_ = true;
  float x_ = -1, y_ = -1;
  bool down_ = false;
  float since_press_ = 0;  // seconds since the last press
  bool pressed_ = false;   // a press happened, at (press_x_, press_y_)
  float press_x_ = 0, press_y_ = 0;
  int key_down_ = -1;
  bool ctrl_down_ = false;
};

}  // namespace qb::workbench::platform
