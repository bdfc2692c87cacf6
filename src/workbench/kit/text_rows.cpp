/*
 * Composes small display rows out of Ui boxes and texts. Nothing is kept between calls: a drawing
 * function adds nodes to the box being declared, so it belongs inside a page. Status words and
 * extensions become colour pairs through the lookups in tokens, and the other colours come from
 * the Ui's palette or the caller. The width functions measure text at the sizes the drawing
 * functions use, so a size changed in one has to change in the other.
 */
#include "workbench/kit/text_rows.h"

#include <algorithm>
#include <cmath>

#include "base/strings.h"
#include "i18n/i18n.h"
#include "workbench/kit/display_texts.h"

namespace qb::workbench::kit {

void Kv(Ui& ui, const std::string& label, const std::string& value) { KvTone(ui, label, value, ui.palette().Text); }

namespace {

constexpr float kKvLabelWidth = 88, kKvGap = 12;

// Labels line up in a column 88 wide; a longer one (English has some) widens its own row rather
// than being cut.
float KvLabelWidth(Ui& ui, const std::string& label) { return std::max(kKvLabelWidth, std::ceil(ui.MeasureText(label, 12))); }

}  // namespace

// Adds up the parts that KvTone lays out. A label 40 wide and a value 99.3 wide give 88 + 12 + 100
// = 200.
float KvWidth(Ui& ui, const std::string& label, const std::string& value) {
  return KvLabelWidth(ui, label) + kKvGap + std::ceil(ui.MeasureText(value, 12));
}

void KvTone(Ui& ui, const std::string& label, const std::string& value, Color color) {
  const Palette& p = ui.palette();
  const float label_width = KvLabelWidth(ui, label);
  ui.Row({.width = Fill(), .gap = kKvGap}, [&] {
    // The label keeps its measured width and does not shrink, so in a narrow row the value gives
    // way.
    ui.Text(label, {.size = 12, .color = p.TextFaint, .mode = TextMode::kEllipsis, .width = Fixed(label_width), .shrink = 0});
    ui.Text(value, {.size = 12, .color = color, .mode = TextMode::kEllipsis, .grow = 1});
  });
}

void KvRight(Ui& ui, const std::string& label, const std::string& value) {
  const Palette& p = ui.palette();
  ui.Row({.width = Fill(), .gap = 12}, [&] {
    ui.Text(label, {.size = 12, .color = p.TextFaint, .shrink = 0});
    TextStyle shown{.size = 12, .color = p.Text, .mode = TextMode::kEllipsis, .align = Align::kEnd, .grow = 1};
    // The test is on the value's own width, not on the room in the row: at 240 it is plain text,
    // at 241 it gets the hover box.
    if (ui.MeasureText(value, 12) <= 240) {
      ui.Text(value, shown);
      return;
    }
    shown.width = Fill();
    // The value doubles as the area's label, from which its id is made; equal values in one scope
    // are told apart by the counting in Ui::IdFor.
    ui.Row({.grow = 1, .shrink = 1, .basis = 0, .align = Align::kCenter}, [&] { ui.Text(value, shown); })
        .Area(value, ClickKind::kHoverOnly)
        .Tooltip(value);
  });
}

Node Chip(Ui& ui, const std::string& text, Color text_color, Color background) {
  return ui.Row({.shrink = 0, .padding = Edges::Sym(4, 9), .align = Align::kCenter, .background = background, .radius = 999},
                [&] { ui.Text(text, {.size = 11, .color = text_color}); });
}

Node StatusChip(Ui& ui, std::string_view run_status) {
  // The tone is looked up by the raw status word and not by the label shown, so rewording a label
  // leaves its colour alone.
  ToneColors tone = StatusChipTone(run_status, ui.palette());
  return Chip(ui, StatusText(run_status), tone.text, tone.background);
}

Node TaskStatusChip(Ui& ui, std::string_view task_status) {
  // Shares the tone table of StatusChip; only the source of the label differs.
  ToneColors tone = StatusChipTone(task_status, ui.palette());
  return Chip(ui, HistoryStatusLabel(task_status), tone.text, tone.background);
}

void AttachmentTag(Ui& ui, std::string_view ext) {
  if (ext.empty()) {
    // The spacer still counts as a child, so the parent row has the same number of children with
    // or without an extension.
    ui.Spacer();
    return;
  }
  // The kind is looked up with `ext` as given; upper case is for display alone.
  ToneColors tone = KindFgBg(KindFromExt(ext), ui.theme());
  ui.Row({.shrink = 0, .padding = Edges::Sym(2, 6), .align = Align::kCenter, .background = tone.background, .radius = 4},
         [&] { ui.Text(ToUpperASCII(ext), {.size = ui.theme().small_text, .color = tone.text}); });
}

namespace {

// kHelpTip repeats the width set in HelpTip, so the two have to change together.
constexpr float kStatPadX = 18, kStatTile = 36, kStatGap = 6, kHelpTip = 18;

}  // namespace

// The wider of the head line and the value decides, plus the padding on both sides. With a label
// 40 wide, no help and a value 120 wide, the head is 40 + 6 + 36 = 82, so the result is 120 + 36 =
// 156.
float StatCardWidth(Ui& ui, const std::string& label, const std::string& value, bool help) {
  const float head = std::ceil(ui.MeasureText(label, 13)) + (help ? kStatGap + kHelpTip : 0) + kStatGap + kStatTile;
  return std::max(head, std::ceil(ui.MeasureText(value, 24, true))) + 2 * kStatPadX;
}

void StatCard(Ui& ui, const IconPath& icon, const std::string& label, const std::string& value, Color value_color,
              const std::string& caption, const std::string& help) {
  const Palette& p = ui.palette();
  // Basis 0 with equal grow shares the row evenly whatever the cards contain, down to the minimum
  // width.
  ui.Column({.grow = 1, .shrink = 1, .basis = 0, .min_width = StatCardWidth(ui, label, value, !help.empty()),
             .padding = {16, kStatPadX, 14, kStatPadX}, .gap = 7, .background = p.Surface, .border = p.Border, .radius = 14},
            [&] {
              ui.Row({.width = Fill(), .gap = kStatGap, .align = Align::kStart}, [&] {
                ui.Text(label, {.size = 13, .color = p.TextMuted, .mode = TextMode::kEllipsis, .shrink = 1});
                if (!help.empty()) HelpTip(ui, i18n::T("指标说明"), help);
                ui.Spacer();
                ui.Row({.width = Fixed(kStatTile), .height = Fixed(kStatTile), .shrink = 0, .align = Align::kCenter, .justify = Align::kCenter,
                        .background = p.Tile, .radius = 10},
                       [&] { ui.Icon(icon, 17, p.BrandText); });
              });
              ui.Text(value, {.size = 24, .bold = true, .color = value_color, .mode = TextMode::kEllipsis, .width = Fill()});
              // A caption too long for the card goes on to a second line rather than being cut.
              ui.Text(caption, {.size = 11, .color = p.TextFaint, .mode = TextMode::kWrap, .width = Fill()});
            });
}

void EnvDot(Ui& ui, const std::string& label, Color color) {
  ui.Row({.shrink = 0, .gap = 6, .align = Align::kCenter}, [&] {
    ui.Row({.width = Fixed(7), .height = Fixed(7), .shrink = 0, .background = color, .radius = 4});
    ui.Text(label, {.size = 12, .color = color});
  });
}

void StatusDot(Ui& ui, std::string_view item_status) {
  ui.Row({.width = Fixed(8), .height = Fixed(8), .shrink = 0, .background = StatusDotColor(item_status, ui.theme()), .radius = 4});
}

Node HelpTip(Ui& ui, const std::string& label, const std::string& tip) {
  const Palette& p = ui.palette();
  Node n = ui.Row({.width = Fixed(18), .height = Fixed(18), .shrink = 0, .align = Align::kCenter, .justify = Align::kCenter,
                   .hover_background = p.SurfaceDim, .radius = 6},
                  [&] { ui.Icon(HelpIcon(), 14, p.TextMuted); });
  // The action is empty: OnClick is used to give the icon an area, a label and an id, and the
  // tooltip carries the content.
  n.OnClick(label, {}).Tooltip(tip);
  return n;
}

void ProgressRow(Ui& ui, int64_t done, int64_t total, bool indeterminate) {
  const Palette& p = ui.palette();
  ui.Row({.width = Fill(), .gap = 10, .align = Align::kCenter}, [&] {
    // Both conditions are needed: with 3 done of 12 the bar shows the fraction even if
    // `indeterminate` is set.
    ui.ProgressBar(Fraction(done, total), total < 1 && indeterminate, {.height = Fixed(8), .grow = 1, .basis = 0});
    // A fixed width keeps the bar's right end still while the percentage grows from one digit to
    // three.
    ui.Text(Percent(done, total), {.size = 12, .color = p.TextFaint, .align = Align::kEnd, .width = Fixed(44), .shrink = 0});
  });
}

}  // namespace qb::workbench::kit
