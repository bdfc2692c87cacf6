// What the last frame showed, by label: click areas and fields with their boxes and whether
// they were enabled, and the texts drawn. Recorded only in test builds (QB_TEST_HOOKS); tests
// and the scripted driver find controls by label and check that texts are present, whole and
// inside the pane they are drawn in.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "workbench/kit/geometry.h"

namespace qb::workbench::kit {

// The area that clips what is drawn in it (the window, a clipping box, a scroll area, a list,
// a dialog or menu), and whether its content may move into view along each axis: content
// outside a pane is hidden for good unless the pane (or one around it) scrolls that way.
struct Pane {
  Rect box;
  bool scrolls_x = false, scrolls_y = false;
};

struct Control {
  std::string label;
  Rect box;  // the visible part, in window coordinates
  bool enabled = true;
  bool clickable = true;  // false for hover areas and busy buttons
  int layer = 0;          // 0 the window, 1 and up dialogs and menus above it
  Rect full;              // the whole box as laid out
  Pane pane;
};

struct ShownText {
  std::string text;
  Rect box;  // the visible part of the text's box
  int layer = 0;
  Rect drawn;        // where the glyphs go, whole (wider than its box when the box is too narrow)
  bool cut = false;  // shortened with an ellipsis to fit its box
  Pane pane;
  // Shown whole: not cut, and its glyphs inside the pane it is drawn in (none hidden beyond
  // the pane's edge, whether or not the pane could scroll them into view).
  bool Whole() const;
};

// The mouse cursor a frame asks for.
enum class Cursor { kArrow, kText, kHand, kBusy, kOther };

class Registry {
 public:
  // Whether this build records (test builds only).
  static bool Recording();

  void Clear();
  void AddControl(Control c);
  void AddText(ShownText t);
  void SetCursor(Cursor c) { cursor_ = c; }

  const std::vector<Control>& controls() const { return controls_; }
  const std::vector<ShownText>& texts() const { return texts_; }
  Cursor cursor() const { return cursor_; }
  // The `nth` control (0 the first) with exactly this label.
  std::optional<Control> FindControl(std::string_view label, int nth = 0) const;
  // Whether a text containing `part` was drawn.
  bool ShowsText(std::string_view part) const;
  // The first text drawn exactly as `text`.
  std::optional<ShownText> FindText(std::string_view text) const;
  // Texts and controls that reach outside their pane along an axis on which the pane cannot
  // scroll them into view, each described by its text and boxes; empty when none does.
  std::vector<std::string> OutsidePanes() const;
  // Texts of a table that scrolls sideways cut by its side edge (a column in part out of
  // view), each described by its text and boxes; empty when none is.
  std::vector<std::string> CutColumns() const;

 private:
  std::vector<Control> controls_;
  std::vector<ShownText> texts_;
  Cursor cursor_ = Cursor::kArrow;
};

}  // namespace qb::workbench::kit
