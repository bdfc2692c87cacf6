/*
 * Runs ImGui frames without a window: a frame makes its own context current, sets size, time step
 * and input, runs the draw hook, then rebakes the shared atlas if drawing noted missing
 * characters.
 */
#include "workbench/platform/headless.h"

#include <imgui.h>

namespace qb::workbench::platform {

Headless::Headless(std::shared_ptr<Fonts> fonts, float width, float height)
    : fonts_(std::move(fonts)), textures_(NewNullTextures()), width_(width), height_(height) {
  ImGuiContext* previous = ImGui::GetCurrentContext();
  ctx_ = NewImGuiContext(*fonts_);
  ImGui::GetIO().BackendPlatformName = "headless";
  // A context that was current before construction is current again afterwards; with none before,
  // the new one stays current.
  ImGui::SetCurrentContext(previous ? previous : ctx_);
}

Headless::~Headless() { ImGui::DestroyContext(ctx_); }

void Headless::MakeCurrent() { ImGui::SetCurrentContext(ctx_); }

void Headless::Resize(float width, float height) {
  width_ = width;
  height_ = height;
}

Result<Redraw> Headless::Frame(const FrameHooks& hooks, bool woken) {
  MakeCurrent();
  if (woken && hooks.wake) hooks.wake();
  ImGuiIO& io = ImGui::GetIO();
  io.DisplaySize = ImVec2(width_, height_);
  io.DeltaTime = std::chrono::duration<float>(kFrameInterval).count();
  io.FontDefault = fonts_->Default();
  // The atlas needs pixels to count as built; nothing uploads them.
  unsigned char* pixels = nullptr;
  int w = 0, h = 0;
  io.Fonts->GetTexDataAsAlpha8(&pixels, &w, &h);
  if (hooks.input) hooks.input->Apply(io);
  ImGui::NewFrame();
  Redraw next = hooks.draw ? hooks.draw() : Redraw::kIdle;
  ImGui::Render();
  // Rebuilding waits until Render has ended the frame, because Build clears the atlas and replaces
  // the ImFont pointers drawing uses.
  if (fonts_->RebuildPending()) {
    if (auto rebuilt = fonts_->Rebuild(); !rebuilt) return Fail(rebuilt.error());
    next = Redraw::kSettle;  // the next frame draws the characters just baked
  }
  return next;
}

}  // namespace qb::workbench::platform
