// What the last frame showed, by label: click areas and fields with their boxes and whether
// they were enabled, and the texts drawn. Recorded only in test builds (QB_TEST_HOOKS); tests
// and the scripted driver find controls by label and check that texts are present.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "workbench/kit/geometry.h"

namespace qb::workbench::kit {

struct Control {
  std::string label;
  Rect box;  // the visible part, in window coordinates
  bool enabled = true;
  bool clickable = true;  // false for hover areas and busy buttons
  int layer = 0;          // 0 the window, 1 and up dialogs and menus above it
};

struct ShownText {
  std::string text;
  Rect box;
  int layer = 0;
};

class Registry {
 public:
  // Whether this build records (test builds only).
  static bool Recording();

  void Clear();
  void AddControl(Control c);
  void AddText(ShownText t);

  const std::vector<Control>& controls() const { return controls_; }
  const std::vector<ShownText>& texts() const { return texts_; }
  // The `nth` control (0 the first) with exactly this label.
  std::optional<Control> FindControl(std::string_view label, int nth = 0) const;
  // Whether a text containing `part` was drawn.
  bool ShowsText(std::string_view part) const;

 private:
  std::vector<Control> controls_;
  std::vector<ShownText> texts_;
};

}  // namespace qb::workbench::kit
