/*
 * Builds a row of pills from the options and turns a click on one into a write to the caller's
 * index, followed by the callback.
 */
#include "workbench/kit/segmented.h"

namespace qb::workbench::kit {

Node Segmented(Ui& ui, int* value, const std::vector<std::string>& options, const std::function<void()>& changed) {
  const Palette& p = ui.palette();
  // The height 34 is a pill's 28 plus 3 of padding above and below.
  return ui.Row({.height = Fixed(34), .shrink = 0, .padding = Edges::All(3), .gap = 2, .align = Align::kCenter,
                 .background = p.SurfaceDim, .radius = 9},
                [&] {
                  for (int i = 0; i < static_cast<int>(options.size()); ++i) {
                    // An index outside the options, such as -1, leaves no pill chosen.
                    const bool chosen = *value == i;
                    ui.Row({.height = Fixed(28), .shrink = 0, .padding = {0, 14, 0, 14}, .align = Align::kCenter,
                            .justify = Align::kCenter, .background = chosen ? p.Surface : Color{},
                            .hover_background = chosen ? p.Surface : p.SurfaceAlt, .border = chosen ? p.BorderStrong : Color{},
                            .radius = 7},
                           [&] { ui.Text(options[static_cast<size_t>(i)], {.size = 13, .bold = chosen, .color = chosen ? p.Text : p.TextMuted}); })
                        .OnClick(options[static_cast<size_t>(i)], [value, i, chosen, changed] {
                          // This runs from Ui::End, after Segmented has returned, so `value` has
                          // to stay valid until then.
                          if (chosen) return;
                          *value = i;
                          if (changed) changed();
                        });
                  }
                });
}

}  // namespace qb::workbench::kit
