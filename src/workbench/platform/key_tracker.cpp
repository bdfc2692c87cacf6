#include "workbench/platform/key_tracker.h"

#include <imgui.h>

#include <algorithm>

namespace qb::workbench::platform {
namespace {

bool Contains(const std::vector<int>& keys, int key) { return std::find(keys.begin(), keys.end(), key) != keys.end(); }

bool InRange(const ImGuiIO& io, int key) { return key >= 0 && key < static_cast<int>(IM_ARRAYSIZE(io.KeysDown)); }

void SetMods(ImGuiIO& io, KeyMods mods) {
  io.KeyCtrl = mods.ctrl;
  io.KeyShift = mods.shift;
  io.KeyAlt = mods.alt;
  io.KeySuper = mods.super;
}

}  // namespace

void KeyTracker::Pressed(int key, KeyMods mods) {
  press_mods_ = mods;
  if (!Contains(down_, key)) down_.push_back(key);
}

void KeyTracker::Released(int key) {
  auto it = std::find(down_.begin(), down_.end(), key);
  if (it == down_.end()) return;
  quick_.push_back(key);
  down_.erase(it);
}

void KeyTracker::Apply(ImGuiIO& io, KeyMods now) {
  // The strokes the last frame showed: up, unless pressed again and still held.
  for (int key : shown_) {
    if (InRange(io, key) && !Contains(down_, key)) io.KeysDown[key] = false;
  }
  shown_.clear();
  if (mods_shown_) SetMods(io, now);
  mods_shown_ = false;
  for (int key : quick_) {
    if (!InRange(io, key)) continue;
    io.KeysDown[key] = true;
    shown_.push_back(key);
  }
  // A key that went down since the last frame is seen with the modifiers held as it went down.
  if (press_mods_) {
    SetMods(io, *press_mods_);
    mods_shown_ = true;
  }
  press_mods_.reset();
  quick_.clear();
  down_.clear();
}

}  // namespace qb::workbench::platform
