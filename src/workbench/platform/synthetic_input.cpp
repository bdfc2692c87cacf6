#include "workbench/platform/synthetic_input.h"

#include <imgui.h>

#include <cfloat>

namespace qb::workbench::platform {

void SyntheticInput::Click(float x, float y) {
  steps_.push_back({Step::Kind::kMove, x, y});
  steps_.push_back({Step::Kind::kPress, x, y});
  steps_.push_back({Step::Kind::kRelease, x, y});
}

void SyntheticInput::Hover(float x, float y) { steps_.push_back({Step::Kind::kMove, x, y}); }

void SyntheticInput::Type(std::string text) { steps_.push_back({Step::Kind::kText, 0, 0, std::move(text)}); }

void SyntheticInput::Paste(std::string text) {
  steps_.push_back({Step::Kind::kPaste, 0, 0, std::move(text)});
  steps_.push_back({Step::Kind::kKeyUp, 0, 0, {}, Key::kEnter});
}

void SyntheticInput::Press(Key key) {
  steps_.push_back({Step::Kind::kKeyDown, 0, 0, {}, key});
  steps_.push_back({Step::Kind::kKeyUp, 0, 0, {}, key});
}

void SyntheticInput::Wheel(float x, float y, float lines) {
  steps_.push_back({Step::Kind::kWheel, x, y, std::to_string(lines)});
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
  // A context without a platform back end has no key map: give it one.
  if (io.KeyMap[ImGuiKey_Enter] < 0) {
    for (int k = 0; k < ImGuiKey_COUNT; ++k) io.KeyMap[k] = k;
  }
  if (key_down_ >= 0) {
    io.KeysDown[key_down_] = false;
    key_down_ = -1;
  }
  if (ctrl_down_) {
    io.KeyCtrl = false;
    ctrl_down_ = false;
  }
  if (!steps_.empty()) {
    Step step = steps_.front();
    steps_.pop_front();
    switch (step.kind) {
      case Step::Kind::kMove:
        x_ = step.x;
        y_ = step.y;
        break;
      case Step::Kind::kPress:
        x_ = step.x;
        y_ = step.y;
        down_ = true;
        break;
      case Step::Kind::kRelease: down_ = false; break;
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
  }
  if (key_down_ >= 0 && key_down_ < static_cast<int>(IM_ARRAYSIZE(io.KeysDown))) io.KeysDown[key_down_] = true;
  if (ctrl_down_) io.KeyCtrl = true;
  if (x_ >= 0) io.MousePos = ImVec2(x_, y_);
  io.MouseDown[0] = down_;
}

}  // namespace qb::workbench::platform
