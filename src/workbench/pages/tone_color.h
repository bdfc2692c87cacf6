// The colour of a tone in the frame's theme: the theme's muted text, danger and success, the
// palette's text, and the warning colour of skipped items.
#pragma once

#include "workbench/kit/ui.h"
#include "workbench/pages/run_view.h"

namespace qb::workbench::pages {

kit::Color ToneColor(const kit::Ui& ui, Tone tone);

}  // namespace qb::workbench::pages
