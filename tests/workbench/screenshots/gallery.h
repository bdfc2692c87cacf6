// A page made of the widget kit's parts in the arrangement the window's pages use (a sidebar,
// a header, statistic cards, sections, forms, dialogs): for looking at the kit in both themes
// and languages before the pages exist.
#pragma once

#include "workbench/kit/ui.h"

namespace qb::workbench::screenshots {

struct GalleryState {
  int lang = 0;
  std::string account = "researcher@example.org";
  std::string search;
  kit::ListState list;
  bool dialog = false;
  bool busy = true;  // shows a busy button, whose spinner keeps frames coming
};

void GalleryPage(kit::Ui& ui, GalleryState& s);

}  // namespace qb::workbench::screenshots
