// Inside the kit: drawing a declared frame with Dear ImGui.
#pragma once

#include <imgui.h>

#include <functional>
#include <string>
#include <vector>

#include "workbench/kit/ui.h"
#include "workbench/kit/ui_item.h"

namespace qb::workbench::kit {

class Ui::Renderer {
 public:
  explicit Renderer(Ui& ui) : ui_(ui) {}

  // Lays out the declared tree in the window and draws it, then the open dialog and menus.
  void Frame();

  void DrawTextField(const FieldOptions& opts, uint64_t id, uint64_t action_id, const Rect& r);
  void DrawSelect(const std::string& label, uint64_t id, int* value, const std::vector<std::string>& options,
                  const std::function<void()>& on_change, const Rect& r);
  void DrawCheckBox(const std::string& label, uint64_t id, bool* value, const Rect& r);

 private:
  void ApplyStyle();
  void RenderNode(int index, Vec2 offset);
  void RenderChildren(int index, Vec2 offset);
  void RenderScroll(int index, const Rect& r, Vec2 offset);
  void RenderList(int index, const Rect& r);
  // Declares `content` under a root box of its own (a list's row or header), its click areas
  // scoped by `scope` and `key`; gives the root.
  int DeclareDetached(uint64_t scope, std::string_view key, const std::function<void()>& content);
  void RenderOverlays();
  bool Interact(int index, const Rect& r);
  // Notes where this frame's press stands in a series of clicks (a double click).
  void TrackPress();
  // Whether the control `id` takes this frame's press. A press that continues a click begun
  // earlier (a double click's second press, within the system's double-click time) belongs to
  // what was on screen when that click began: a control that has appeared since (under the
  // pointer, in place of the one clicked) does not take it.
  bool TakesPress(uint64_t id) const { return !ui_.late_press_ || ui_.shown_at_click_.contains(id); }
  void DrawText(const Item& it, const Rect& r);
  // The text of a field that is not being edited, `shown` as it is drawn (`stored` as it is
  // kept), inside the field's `box`.
  void DrawFieldText(const std::string& shown, std::string_view stored, ImFont* font, float line, const Rect& box);
  void DrawIcon(const IconPath& path, const Rect& r, Color color);
  void DrawProgress(const Item& it, const Rect& r);
  void DrawSpinner(const Item& it, const Rect& r);
  void ShowTooltip(const std::string& text);
  void RegisterControl(const std::string& label, const Rect& r, bool enabled, bool clickable);
  // A text whose box is `r` and whose glyphs cover `drawn`; `cut` when an ellipsis shortened
  // it. `clipped`: only the part inside the current clip rectangle counts (a title bar is
  // outside).
  void RegisterText(const std::string& text, const Rect& r, const Rect& drawn, bool cut = false, bool clipped = true);
  // The pane that clips what is drawn now: the current clip rectangle, and whether it or a pane
  // around it scrolls.
  Pane CurrentPane() const;
  // Entering a scroll area, a list or a clipping box (`inherit`: inside the current pane), or a
  // dialog or menu of its own; Leave goes back out.
  void EnterPane(bool scrolls_x, bool scrolls_y, bool inherit);
  void LeavePane() { panes_.pop_back(); }
  void ClosePopup(ImGuiID id);
  // Whether what the toolkit shows changes in the next frame by itself.
  bool Unsettled();

  struct PaneAxes {
    bool x = false, y = false;
  };

  Ui& ui_;
  int layer_ = 0;
  std::vector<PaneAxes> panes_;
  std::vector<ImGuiID> popups_;  // our dialogs and menus the toolkit holds open
};

}  // namespace qb::workbench::kit
