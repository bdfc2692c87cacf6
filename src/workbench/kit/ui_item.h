// Inside the kit: what a declared box carries from declaring to drawing.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "workbench/kit/ui.h"

namespace qb::workbench::kit {

struct Ui::Item {
  enum class Kind : uint8_t { kBox, kText, kIcon, kImage, kProgress, kSpinner, kControl, kScroll, kList };
  Kind kind = Kind::kBox;

  // Look of a box.
  Color background, hover_background, border, gradient_to;
  float radius = 0;
  bool clip = false;

  // Text: as declared, and as drawn when that differs (see visual_text.h; a paragraph keeps its
  // line breaks and is reordered line by line when drawn).
  std::string text;
  std::string shown_text;
  bool reshaped = false;
  TextStyle text_style;
  float text_width = 0;  // as drawn, measured when declared
  std::string_view Shown() const { return reshaped ? std::string_view(shown_text) : std::string_view(text); }

  // Icon, spinner and progress bar.
  const IconPath* icon = nullptr;
  Color color;
  float fraction = 0;
  bool indeterminate = false;

  // Image.
  std::shared_ptr<const Bitmap> bitmap;

  // A toolkit control drawn into the box.
  std::function<void(const Rect&)> control;
  // A box covered by a view of the platform's own, or whose size its page keeps: told where the
  // box is each frame it shows.
  std::function<void(const Rect&)> placed;

  // Scroll areas and virtual lists.
  ListState* list = nullptr;
  ScrollOptions scroll;
  int rows = 0;
  float row_height = 0;
  std::function<void(int)> declare_row;
  ListOptions table;
  uint64_t scope = 0;  // the identity scope the rows are declared in

  // Click area.
  uint64_t id = 0;
  std::string label;
  bool has_area = false;
  ClickKind click = ClickKind::kButton;
  bool enabled = true;
  bool default_focus = false;
  std::function<void()> action;
  std::string tooltip;
};

struct Ui::Overlay {
  bool menu = false;
  DialogOptions modal;
  int anchor = -1;  // a menu's anchor box
  std::string menu_id;
  bool* open = nullptr;
  float width = 0;
  int root = -1;
};

}  // namespace qb::workbench::kit
