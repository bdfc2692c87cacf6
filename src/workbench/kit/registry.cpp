/*
 * Stores a frame's controls and texts in the order they were added and answers queries by scanning
 * them linearly. The checks differ in strictness: one forgives overflow along an axis the pane
 * scrolls, one looks only at sideways overflow in panes that scroll sideways, and the test for a
 * whole text forgives neither axis.
 */
#include "workbench/kit/registry.h"

#include <cstdio>

namespace qb::workbench::kit {
namespace {

// Half a pixel: boxes are laid out in fractions, glyphs are drawn on whole pixels.
constexpr float kSlack = 0.5f;

// For a pane from 0 to 100, an edge at 100.4 still counts as inside and one at 100.6 does not.
bool OutsideAlong(float lo, float hi, float pane_lo, float pane_hi) { return lo < pane_lo - kSlack || hi > pane_hi + kSlack; }

// Empty boxes show nothing, so they are never outside, wherever they lie.
bool Outside(const Rect& r, const Pane& pane) {
  if (r.w <= 0 || r.h <= 0) return false;
  return (!pane.scrolls_x && OutsideAlong(r.x, r.Right(), pane.box.x, pane.box.Right())) ||
         (!pane.scrolls_y && OutsideAlong(r.y, r.Bottom(), pane.box.y, pane.box.Bottom()));
}

// Ignores whether the pane scrolls; callers that care test that themselves.
bool OutsideSideways(const Rect& r, const Pane& pane) {
  return r.w > 0 && r.h > 0 && OutsideAlong(r.x, r.Right(), pane.box.x, pane.box.Right());
}

// Only the numbers go through the fixed buffer, where an overlong result would be truncated; the
// text is appended separately and may have any length.
std::string Describe(std::string_view what, std::string_view text, const Rect& r, const Pane& pane) {
  char boxes[160];
  std::snprintf(boxes, sizeof boxes, " at %.1f,%.1f %.1f×%.1f outside its pane %.1f,%.1f %.1f×%.1f", r.x, r.y, r.w, r.h,
                pane.box.x, pane.box.y, pane.box.w, pane.box.h);
  return std::string(what) + " \"" + std::string(text) + "\"" + boxes;
}

}  // namespace

bool Registry::Recording() {
#ifdef QB_TEST_HOOKS
  return true;
#else
  return false;
#endif
}

// The cursor is reset as well, so a frame that sets none reports the arrow.
void Registry::Clear() {
  controls_.clear();
  texts_.clear();
  cursor_ = Cursor::kArrow;
}

// A text at y 95 to 110 in a pane ending at 100 is not whole even if the pane scrolls vertically,
// though the outside-pane check passes it.
bool ShownText::Whole() const {
  return !cut && !OutsideSideways(drawn, pane) &&
         !(drawn.w > 0 && drawn.h > 0 && OutsideAlong(drawn.y, drawn.Bottom(), pane.box.y, pane.box.Bottom()));
}

void Registry::AddControl(Control c) { controls_.push_back(std::move(c)); }
void Registry::AddText(ShownText t) { texts_.push_back(std::move(t)); }

std::optional<Control> Registry::FindControl(std::string_view label, int nth) const {
  for (const Control& c : controls_) {
    // The count drops only when the label matches, because && stops early: nth = 1 skips one match
    // and returns the second.
    if (c.label == label && nth-- == 0) return c;
  }
  return std::nullopt;
}

bool Registry::ShowsText(std::string_view part) const {
  for (const ShownText& t : texts_) {
    if (t.text.find(part) != std::string::npos) return true;
  }
  // Labels count too, so a control's caption is found even when no text was recorded for it.
  for (const Control& c : controls_) {
    if (c.label.find(part) != std::string::npos) return true;
  }
  return false;
}

std::optional<ShownText> Registry::FindText(std::string_view text) const {
  for (const ShownText& t : texts_) {
    if (t.text == text) return t;
  }
  return std::nullopt;
}

std::vector<std::string> Registry::OutsidePanes() const {
  std::vector<std::string> out;
  for (const ShownText& t : texts_) {
    // Tests the whole glyph area, since the visible box is already clipped and would hide the
    // overflow; controls use their full box for the same reason.
    if (Outside(t.drawn, t.pane)) out.push_back(Describe("text", t.text, t.drawn, t.pane));
  }
  for (const Control& c : controls_) {
    if (Outside(c.full, c.pane)) out.push_back(Describe("control", c.label, c.full, c.pane));
  }
  return out;
}

std::vector<std::string> Registry::CutColumns() const {
  std::vector<std::string> out;
  for (const ShownText& t : texts_) {
    if (t.pane.scrolls_x && OutsideSideways(t.drawn, t.pane)) out.push_back(Describe("text cut by its table's side", t.text, t.drawn, t.pane));
  }
  return out;
}

}  // namespace qb::workbench::kit
