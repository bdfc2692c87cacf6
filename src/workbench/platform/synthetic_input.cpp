/*
 * Breaks scripted gestures into small steps and plays them into ImGui's input state, at most one
 * step per frame. The gesture methods only append to the queue; Apply handles the front step,
 * updates the kept pointer, button and key state, and writes it to the io. While active it does so
 * with an empty queue too, so the kept state goes on overriding the real input. A press or release
 * whose time has not come stays in front and holds back the steps behind it.
 */
#include "workbench/platform/synthetic_input.h"

#include <imgui.h>

#include <algorithm>
#include <cfloat>

namespace qb::workbench::platform {

void SyntheticInput::Add(Step step) {
  active_ = true;
  steps_.push_back(std::move(step));
}

void SyntheticInput::Click(float x, float y, std::chrono::milliseconds hold) {
  Add({Step::Kind::kMove, x, y});
  Add({.kind = Step::Kind::kPress, .x = x, .y = y, .alone = true});
  Add({.kind = Step::Kind::kRelease, .x = x, .y = y, .hold = hold});
}

void SyntheticInput::DoubleClick(float x, float y, std::chrono::milliseconds gap) {
  Add({Step::Kind::kMove, x, y});
  Add({.kind = Step::Kind::kPress, .x = x, .y = y, .alone = true});
  Add({.kind = Step::Kind::kRelease, .x = x, .y = y, .hold = kDoubleClickHold});
  // Not `alone`, so only `gap` delays it, counted from the first press. With a gap below the 60 ms
  // hold it comes one frame after the release.
  Add({.kind = Step::Kind::kPress, .x = x, .y = y, .hold = gap});
  Add({.kind = Step::Kind::kRelease, .x = x, .y = y, .hold = kDoubleClickHold});
}

void SyntheticInput::Drag(float x0, float y0, float x1, float y1, std::chrono::milliseconds hold) {
  constexpr int kMoves = 4;
  Add({Step::Kind::kMove, x0, y0});
  Add({.kind = Step::Kind::kPress, .x = x0, .y = y0, .alone = true});
  // Going from 0 to 100 the moves stop at 25, 50, 75 and 100. The last must reach the end point,
  // because a release does not move the pointer.
  for (int i = 1; i <= kMoves; ++i) {
    float f = static_cast<float>(i) / kMoves;
    Add({Step::Kind::kMove, x0 + (x1 - x0) * f, y0 + (y1 - y0) * f});
  }
  Add({.kind = Step::Kind::kRelease, .x = x1, .y = y1, .hold = hold});
}

void SyntheticInput::Hover(float x, float y) { Add({Step::Kind::kMove, x, y}); }

void SyntheticInput::Type(std::string text) { Add({Step::Kind::kText, 0, 0, std::move(text)}); }

void SyntheticInput::Paste(std::string text) {
  Add({Step::Kind::kPaste, 0, 0, std::move(text)});
  // Only fills a frame in which Ctrl+V is up again; its key is not read.
  Add({Step::Kind::kKeyUp, 0, 0, {}, Key::kEnter});
}

void SyntheticInput::Press(Key key) {
  Add({Step::Kind::kKeyDown, 0, 0, {}, key});
  Add({Step::Kind::kKeyUp, 0, 0, {}, key});
}

void SyntheticInput::Wheel(float x, float y, float lines) {
  // The amount travels in the step's text, and Apply parses it back.
  Add({Step::Kind::kWheel, x, y, std::to_string(lines)});
}

namespace {

int KeyIndex(const ImGuiIO& io, Key key) {
  switch (key) {
    case Key::kEnter: return io.KeyMap[ImGuiKey_Enter];
    case Key::kEscape: return io.KeyMap[ImGuiKey_Escape];
    case Key::kTab: return io.KeyMap[ImGuiKey_Tab];
    case Key::kBackspace: return io.KeyMap[ImGuiKey_Backspace];
  }
  return -1;
}

}  // namespace

void SyntheticInput::Apply(ImGuiIO& io) {
  // While inactive, queued steps wait and the time since the last press stands still.
  if (!active_) return;
  // A context without a platform back end has no key map: give it one.
  if (io.KeyMap[ImGuiKey_Enter] < 0) {
    for (int k = 0; k < ImGuiKey_COUNT; ++k) io.KeyMap[k] = k;
  }
  // A key lasts one frame: it is let go here before the next step runs. Without a kKeyUp step
  // between them, two presses of the same key would look like one long one.
  if (key_down_ >= 0) {
    io.KeysDown[key_down_] = false;
    key_down_ = -1;
  }
  if (ctrl_down_) {
    io.KeyCtrl = false;
    ctrl_down_ = false;
  }
  since_press_ += io.DeltaTime;
  if (!steps_.empty()) {
    const Step& step = steps_.front();
    bool done = true;
    switch (step.kind) {
      case Step::Kind::kMove:
        x_ = step.x;
        y_ = step.y;
        break;
      case Step::Kind::kPress: {
        // Not before the frames' clock says the time since the last press has passed.
        float wait = std::chrono::duration<float>(step.hold).count();
        const float dx = step.x - press_x_, dy = step.y - press_y_;
        // Near the last press, ImGui would count this one as a double click. With a 0.5 s limit
        // and 16 ms frames it waits 0.516 s, past the limit.
        if (step.alone && pressed_ && dx * dx + dy * dy < io.MouseDoubleClickMaxDist * io.MouseDoubleClickMaxDist) {
          wait = std::max(wait, io.MouseDoubleClickTime + io.DeltaTime);
        }
        done = since_press_ >= wait;
        if (done) {
          x_ = press_x_ = step.x;
          y_ = press_y_ = step.y;
          down_ = pressed_ = true;
          since_press_ = 0;
        }
        break;
      }
      case Step::Kind::kRelease:
        // Held until the frames' clock says the hold has passed.
        done = since_press_ >= std::chrono::duration<float>(step.hold).count();
        if (done) down_ = false;
        break;
      case Step::Kind::kText: io.AddInputCharactersUTF8(step.text.c_str()); break;
      case Step::Kind::kPaste:
        ImGui::SetClipboardText(step.text.c_str());
        key_down_ = io.KeyMap[ImGuiKey_V];
        ctrl_down_ = true;
        break;
      case Step::Kind::kKeyDown:
        key_down_ = KeyIndex(io, step.key);
        break;
      case Step::Kind::kKeyUp: break;
      case Step::Kind::kWheel:
        x_ = step.x;
        y_ = step.y;
        io.MouseWheel += std::stof(step.text);
        break;
    }
    if (done) steps_.pop_front();
  }
  // A key without an index (-1) is skipped.
  if (key_down_ >= 0 && key_down_ < static_cast<int>(IM_ARRAYSIZE(io.KeysDown))) io.KeysDown[key_down_] = true;
  if (ctrl_down_) io.KeyCtrl = true;
  // Until a step has placed the pointer, x_ is -1 and the real position stands; the left button is
  // overwritten regardless.
  if (x_ >= 0) io.MousePos = ImVec2(x_, y_);
  io.MouseDown[0] = down_;
}

}  // namespace qb::workbench::platform
