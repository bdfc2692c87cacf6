/*
 * Builds an ImGui context over the shared atlas and applies the common input and window options.
 */
#include "workbench/platform/surface.h"

#include <imgui.h>

namespace qb::workbench::platform {

ImGuiContext* NewImGuiContext(Fonts& fonts) {
  ImGuiContext* ctx = ImGui::CreateContext(fonts.Atlas());
  // CreateContext leaves an already current context current, and GetIO below reads the current
  // one.
  ImGui::SetCurrentContext(ctx);
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  io.ConfigInputTextCursorBlink = false;
  io.MouseDoubleClickTime = kDoubleClickSeconds;
  io.ConfigWindowsMoveFromTitleBarOnly = true;
  io.ConfigFlags |= ImGuiConfigFlags_NoMouseCursorChange;
  io.FontDefault = fonts.Default();
  return ctx;
}

}  // namespace qb::workbench::platform
