/*
 * Draws small marks and switches from nested rows of fixed size. Nothing is stored here: the state
 * comes in as arguments, colours come from the theme or palette, and the language controls write
 * the choice through `lang_index`. The check marks and the radio dot attach no click action,
 * whereas the caret and the language controls do.
 */
#include "workbench/kit/controls.h"

namespace qb::workbench::kit {

Node CaretToggle(Ui& ui, bool open, const std::string& label, std::function<void()> action) {
  Node n = ui.Row({.width = Fixed(14), .height = Fixed(22), .shrink = 0, .align = Align::kCenter, .justify = Align::kCenter,
                   .radius = ui.theme().control_radius},
                  [&] { ui.Icon(CaretIcon(open), 14, ui.theme().muted_text); });
  n.OnClick(label, std::move(action));
  return n;
}

Node CheckMarkState(Ui& ui, bool on, bool partial) {
  const Theme& t = ui.theme();
  // Partial alone also fills the box, because its bar is drawn in the colour meant to stand on the
  // primary one.
  bool filled = on || partial;
  // The outer box leaves 3 on each side of the 16 × 16 mark, so a click area made from the
  // returned node is larger than what is drawn.
  return ui.Row({.width = Fixed(22), .height = Fixed(22), .shrink = 0, .align = Align::kCenter, .justify = Align::kCenter}, [&] {
    ui.Row({.width = Fixed(16), .height = Fixed(16), .shrink = 0, .align = Align::kCenter, .justify = Align::kCenter,
            .background = filled ? t.primary : Color{}, .border = filled ? t.primary : t.border, .radius = 4},
           [&] {
             if (partial) {
               ui.Row({.width = Fixed(8), .height = Fixed(2), .background = t.on_primary, .radius = 1});
             } else if (on) {
               ui.Text("\xE2\x9C\x93", {.size = 10, .bold = true, .color = t.on_primary});
             }
           });
  });
}

// Has the same outer size as CheckMarkState, so both line up in a list, but shows neither a check
// mark nor a bar.
Node CheckMarkStateDisabled(Ui& ui) {
  const Theme& t = ui.theme();
  return ui.Row({.width = Fixed(22), .height = Fixed(22), .shrink = 0, .align = Align::kCenter, .justify = Align::kCenter}, [&] {
    ui.Row({.width = Fixed(16), .height = Fixed(16), .shrink = 0, .background = t.muted, .border = t.border, .radius = 4});
  });
}

void RadioDot(Ui& ui, bool chosen) {
  const Theme& t = ui.theme();
  // A radius of 7 is half the side of 14, which turns the box into a circle.
  ui.Row({.width = Fixed(14), .height = Fixed(14), .shrink = 0, .align = Align::kCenter, .justify = Align::kCenter,
          .background = chosen ? t.primary : Color{}, .border = chosen ? t.primary : t.border, .radius = 7},
         [&] {
           if (chosen) ui.Row({.width = Fixed(5), .height = Fixed(5), .background = t.on_primary, .radius = 3});
         });
}

void LanguageSelect(Ui& ui, int* lang_index, float width, const std::function<void()>& changed) {
  // The position in this list is the value stored in `*lang_index`, so its order must match that
  // of the pills in LanguageSwitch.
  ui.Select("简体中文 / English", lang_index, {"简体中文", "English"}, {.width = Fixed(width), .height = Fixed(34), .shrink = 0},
            changed);
}

void LanguageSwitch(Ui& ui, int* lang_index, const std::function<void()>& changed) {
  const Palette& p = ui.palette();
  // The click action holds copies of its captures, `changed` included, so it does not depend on
  // the locals of this call. The pointer is copied too, and the int behind it must live as long as
  // the action can run.
  auto pill = [&](int index, const char* text) {
    bool selected = *lang_index == index;
    ui.Row({.height = Fixed(26), .grow = 1, .basis = 0, .align = Align::kCenter, .justify = Align::kCenter,
            .background = selected ? p.Surface : Color{}, .radius = 999},
           [&] { ui.Text(text, {.size = 12, .color = selected ? p.Text : p.TextFaint}); })
        .OnClick(text, [lang_index, index, selected, changed] {
          // Choosing the current language again does nothing, so `changed` is not called.
          // `selected` is the state from when the pill was built.
          if (selected) return;
          *lang_index = index;
          // The index is written first, so the callback already sees the new choice.
          if (changed) changed();
        });
  };
  // The height of 34 less a padding of 4 above and below leaves exactly the 26 of a pill.
  ui.Row({.width = Fill(), .height = Fixed(34), .padding = Edges::All(4), .gap = 2, .align = Align::kCenter,
          .background = p.SurfaceAlt, .radius = 999},
         [&] {
           pill(0, "中文");
           pill(1, "EN");
         });
}

}  // namespace qb::workbench::kit
