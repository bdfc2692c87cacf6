/*
 * Turns a tone into a colour afresh on each call and keeps none.
 */
#include "workbench/pages/tone_color.h"

namespace qb::workbench::pages {

kit::Color ToneColor(const kit::Ui& ui, Tone tone) {
  switch (tone) {
    case Tone::kText: return ui.palette().Text;
    case Tone::kWarn: return kit::WarnColor();
    case Tone::kDanger: return ui.theme().danger;
    case Tone::kSuccess: return ui.theme().success;
    // Falls to the muted return below, which also serves a value outside the enum.
    case Tone::kMuted: break;
  }
  return ui.theme().muted_text;
}

}  // namespace qb::workbench::pages
