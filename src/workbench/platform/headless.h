// A window-less ImGui context: frames are declared and laid out exactly as in the window, but
// nothing is drawn to a screen. Tests and benchmarks drive it one frame at a time.
#pragma once

#include <chrono>
#include <memory>

#include "base/error.h"
#include "workbench/platform/surface.h"

namespace qb::workbench::platform {

class Headless final : public Surface {
 public:
  // A context of `width` × `height` logical pixels over shared fonts.
  Headless(std::shared_ptr<Fonts> fonts, float width, float height);
  ~Headless() override;
  Headless(const Headless&) = delete;
  Headless& operator=(const Headless&) = delete;

  // The time every frame takes as the toolkit sees it (its DeltaTime): a window at 60 frames a
  // second. Whoever stands in for the wall clock moves it by as much per frame.
  static constexpr std::chrono::microseconds kFrameInterval{16667};

  // Runs one frame: the wake hook when `woken`, synthetic input, the frame, and a rebuild of
  // the glyph atlas when drawing met new characters. Gives what the frame asks for next.
  Result<Redraw> Frame(const FrameHooks& hooks, bool woken = false);
  // Makes this context current (frames do it themselves).
  void MakeCurrent();
  void Resize(float width, float height);

  Fonts& fonts() override { return *fonts_; }
  Textures& textures() override { return *textures_; }

 private:
  std::shared_ptr<Fonts> fonts_;
  std::unique_ptr<Textures> textures_;
  ImGuiContext* ctx_ = nullptr;
  float width_, height_;
};

}  // namespace qb::workbench::platform
