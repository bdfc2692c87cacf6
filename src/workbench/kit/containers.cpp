/*
 * Builds cards, headings, notices and setting lists by nesting rows and columns of `ui`, with
 * colours read from the palette on each call. Nothing is kept between calls. The card builders
 * share one surface style, a section is a card with a title block, and a setting section hands
 * each of its rows to SettingRowView. Optional parts are left out when their string or function is
 * empty.
 */
#include "workbench/kit/containers.h"

#include "i18n/i18n.h"
#include "workbench/kit/buttons.h"

namespace qb::workbench::kit {

namespace {

// Callers choose only the gap, so padding, border and corner radius stay alike on every card built
// from this style.
BoxStyle Surface(const Palette& p, float gap) {
  return {.width = Fill(), .padding = Edges::All(kCardPadding), .gap = gap, .background = p.Surface, .border = p.Border, .radius = 14};
}

// A title over an optional one-line subtitle.
void TitleBlock(Ui& ui, const std::string& title, float title_size, const std::string& subtitle, float gap) {
  const Palette& p = ui.palette();
  ui.Column({.width = Fill(), .gap = gap}, [&] {
    ui.Text(title, {.size = title_size, .bold = true, .color = p.Text});
    if (!subtitle.empty()) ui.Text(subtitle, {.size = 12, .color = p.TextFaint, .mode = TextMode::kEllipsis, .width = Fill()});
  });
}

}  // namespace

Node Card(Ui& ui, const Content& content) { return ui.Column(Surface(ui.palette(), 14), content); }

Node CardFill(Ui& ui, const Content& content) {
  BoxStyle s = Surface(ui.palette(), 12);
  s.height = Fill();
  return ui.Column(s, content);
}

Node Section(Ui& ui, const std::string& title, const std::string& subtitle, const Content& content) {
  return Card(ui, [&] {
    TitleBlock(ui, title, 15, subtitle, 3);
    // Calling an empty std::function throws, so a section without content stops at its title
    // block.
    if (content) content();
  });
}

void PageHeader(Ui& ui, const std::string& title, const std::string& subtitle) { TitleBlock(ui, title, 22, subtitle, 5); }

void CardHead(Ui& ui, const std::string& title, const Content& trailing) {
  ui.Row({.width = Fill(), .gap = 16, .align = Align::kCenter}, [&] {
    // With a shrink of 0 the title keeps its width when the trailing content is wide, and the
    // spacer after it takes the free room.
    ui.Text(title, {.size = 17, .bold = true, .color = ui.palette().Text, .shrink = 0});
    ui.Spacer();
    if (trailing) trailing();
  });
}

void EmptyState(Ui& ui, const std::string& title, const std::string& subtitle, const std::string& action_label,
                const std::function<void()>& action) {
  const Palette& p = ui.palette();
  ui.Column({.width = Fill(), .padding = Edges::All(28), .gap = 8, .align = Align::kCenter}, [&] {
    ui.Text(title, {.size = 14, .bold = true, .color = p.Text});
    if (!subtitle.empty()) {
      ui.Text(subtitle, {.size = 12, .color = p.TextFaint, .mode = TextMode::kWrap, .align = Align::kCenter, .width = Fill()});
    }
    // The label alone decides whether the button appears; `action` is handed on unchecked.
    if (!action_label.empty()) OutlineButtonSize(ui, action_label, 38, 0, action);
  });
}

void NoticeBar(Ui& ui, const std::string& text, bool error, const std::function<void()>& close) {
  const Palette& p = ui.palette();
  // A notice that is no error (a sign-out done, a workspace switched) says so in the brand's tone:
  // the warning tone would make news look like trouble.
  Color tone = error ? p.Danger : p.BrandText;
  // The error background is the danger tone at a tenth of full opacity, while the brand tone has a
  // soft colour of its own in the palette.
  Color background = error ? WithAlpha(p.Danger, 0.10f) : p.BrandSoft;
  ui.Row({.width = Fill(), .padding = Edges::Sym(10, 12), .gap = 10, .align = Align::kCenter, .background = background,
          .radius = 10},
         [&] {
           // Growing gives the text the width left beside the button, which is the width it wraps
           // in.
           ui.Text(text, {.size = 12, .color = tone, .mode = TextMode::kWrap, .grow = 1});
           if (close) Button(ui, i18n::T("关闭"), ButtonLook::kGhost, ButtonSize::kExtraSmall, close);
         });
}

void SettingSection(Ui& ui, const std::string& title, const std::string& subtitle, const std::vector<SettingRow>& rows) {
  const Palette& p = ui.palette();
  ui.Column({.width = Fill(), .gap = 10}, [&] {
    ui.Row({.width = Fill(), .gap = 10, .align = Align::kCenter}, [&] {
      ui.Text(title, {.size = 15, .bold = true, .color = p.Text, .shrink = 0});
      if (!subtitle.empty()) ui.Text(subtitle, {.size = 12, .color = p.TextFaint, .mode = TextMode::kEllipsis, .grow = 1});
    });
    ui.Column({.width = Fill(), .background = p.Surface, .border = p.BorderStrong, .radius = 14}, [&] {
      for (size_t i = 0; i < rows.size(); ++i) {
        // A line goes before each row but the first, so three rows get two lines and a single row
        // gets none.
        if (i > 0) {
          // The outer row carries the inset, which leaves the inner one free to be a plain filled
          // box of height 1.
          ui.Row({.width = Fill(), .padding = {0, 20, 0, 20}}, [&] {
            ui.Row({.width = Fill(), .height = Fixed(1), .background = p.Border});
          });
        }
        SettingRowView(ui, rows[i]);
      }
    });
  });
}

void SettingRowView(Ui& ui, const SettingRow& row) {
  const Palette& p = ui.palette();
  ui.Row({.width = Fill(), .padding = Edges::Sym(16, 20), .gap = 16, .align = Align::kCenter}, [&] {
    // With a basis of 0 this column's width comes from the room left over, not from its text, so a
    // long label ends in an ellipsis instead of pushing the control out.
    ui.Column({.grow = 1, .basis = 0, .gap = 4}, [&] {
      ui.Text(row.label, {.size = 13, .color = p.Text, .mode = TextMode::kEllipsis, .width = Fill()});
      if (!row.hint.empty()) {
        // Zero in all four components is the default of `hint_color` and means unset, so a caller
        // cannot ask for transparent black.
        Color hint = IsZero(row.hint_color) ? p.TextFaint : row.hint_color;
        ui.Text(row.hint, {.size = 12, .color = hint, .mode = TextMode::kEllipsis, .width = Fill()});
      }
      if (row.content) row.content();
    });
    if (row.control) ui.Row({.shrink = 0, .align = Align::kCenter}, row.control);
  });
}

}  // namespace qb::workbench::kit
