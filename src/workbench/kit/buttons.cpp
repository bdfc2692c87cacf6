/*
 * Builds the kit's buttons as rows whose colours and sizes are settled before the row is made. The
 * single-label ones end in LabelButton, which draws the text and attaches the click under that
 * same label; those with an icon or a spinner lay out their own row. The outline helpers and the
 * links are thin wrappers that fix a size or a colour. No state is kept between calls, so a
 * button's enabled, active or busy look follows from the arguments of the current call.
 */
#include "workbench/kit/buttons.h"

namespace qb::workbench::kit {
namespace {

Color White() { return Hex(0xFFFFFF); }

// A row with the kit's button padding and radius holding one centred label.
Node LabelButton(Ui& ui, const std::string& label, BoxStyle box, const TextStyle& text, Action action, bool enabled) {
  Node n = ui.Row(box, [&] { ui.Text(label, text); });
  n.OnClick(label, std::move(action), enabled);
  return n;
}

}  // namespace

Node Button(Ui& ui, const std::string& label, ButtonLook look, ButtonSize size, Action action, bool enabled) {
  const Palette& p = ui.palette();
  const Theme& t = ui.theme();
  // Height, side padding and text size go together: 36, 16 and 13 by default, 32, 12 and 12 when
  // small, 26, 8 and 12 when extra small.
  float height = size == ButtonSize::kDefault ? 36 : size == ButtonSize::kSmall ? 32 : 26;
  float pad = size == ButtonSize::kDefault ? 16 : size == ButtonSize::kSmall ? 12 : 8;
  float text = size == ButtonSize::kDefault ? 13 : 12;
  BoxStyle box{.height = Fixed(height), .shrink = 0, .padding = {0, pad, 0, pad}, .align = Align::kCenter,
               .justify = Align::kCenter, .radius = 10};
  TextStyle ts{.size = text, .color = p.Text};
  switch (look) {
    case ButtonLook::kOutline:
      box.background = p.Surface;
      box.hover_background = p.SurfaceAlt;
      box.border = p.BorderStrong;
      break;
    case ButtonLook::kPrimary:
      // The filled looks take their colours from the theme, whereas PrimaryButton uses the
      // palette's Brand, so changing one does not change the other.
      box.background = t.primary;
      box.hover_background = Mix(t.primary, White(), 0.12f);
      ts.color = t.on_primary;
      ts.bold = true;
      break;
    case ButtonLook::kDestructive:
      box.background = t.danger;
      box.hover_background = Mix(t.danger, White(), 0.12f);
      ts.color = White();
      ts.bold = true;
      break;
    case ButtonLook::kGhost:
      // Only the hover colour is set, so a ghost button has no fill of its own until the pointer
      // is over it.
      box.hover_background = p.SurfaceDim;
      break;
    case ButtonLook::kLink:
      // Replaces the padding chosen by size, so a link is nearly as narrow as its text, while the
      // height still follows the size.
      box.padding = {0, 2, 0, 2};
      ts.color = p.BrandText;
      break;
  }
  // Comes after the switch because it overrides what the look chose. Only the two filled looks get
  // a grey background; an outline button keeps its surface and border, and ghost and link stay
  // without a fill.
  if (!enabled) {
    box.hover_background = {};
    if (look == ButtonLook::kPrimary || look == ButtonLook::kDestructive) box.background = p.SurfaceDim;
    ts.color = p.TextFaint;
  }
  return LabelButton(ui, label, box, ts, std::move(action), enabled);
}

Node PrimaryButton(Ui& ui, const std::string& label, bool enabled, Action action) {
  const Palette& p = ui.palette();
  // The width is fixed, so with 16 of padding on each side the label has 120 - 32 = 88 to itself,
  // and a longer one is cut with an ellipsis.
  BoxStyle box{.width = Fixed(120), .height = Fixed(42), .shrink = 0, .padding = {0, 16, 0, 16}, .align = Align::kCenter,
               .justify = Align::kCenter, .background = enabled ? p.Brand : p.SurfaceDim,
               .hover_background = enabled ? Mix(p.Brand, White(), 0.12f) : Color{}, .radius = 10};
  TextStyle ts{.size = 13, .bold = true, .color = enabled ? White() : p.TextFaint, .mode = TextMode::kEllipsis};
  return LabelButton(ui, label, box, ts, std::move(action), enabled);
}

Node OutlineButtonSize(Ui& ui, const std::string& label, float height, float width, Action action) {
  const Palette& p = ui.palette();
  // A width of 0 or less lets the button take its natural width, and the label then stays a plain
  // line. With a fixed width the label may not fit, so it switches to an ellipsis.
  BoxStyle box{.width = width > 0 ? Fixed(width) : Natural(), .height = Fixed(height), .shrink = 0, .padding = {0, 16, 0, 16},
               .align = Align::kCenter, .justify = Align::kCenter, .background = p.Surface, .hover_background = p.SurfaceAlt,
               .border = p.Border, .radius = 10};
  TextStyle ts{.size = 13, .color = p.Text, .mode = width > 0 ? TextMode::kEllipsis : TextMode::kLine};
  return LabelButton(ui, label, box, ts, std::move(action), true);
}

Node OutlineButton(Ui& ui, const std::string& label, Action action) {
  return OutlineButtonSize(ui, label, 38, 0, std::move(action));
}

Node HeaderOutlineButton(Ui& ui, const std::string& label, Action action) {
  return OutlineButtonSize(ui, label, 42, 120, std::move(action));
}

Node BusyButton(Ui& ui, const std::string& label, float height, float width) {
  const Palette& p = ui.palette();
  // The box has no hover colour, so the button does not seem to answer the pointer while work is
  // under way.
  BoxStyle box{.width = width > 0 ? Fixed(width) : Natural(), .height = Fixed(height), .shrink = 0, .padding = {0, 16, 0, 16},
               .gap = 8, .align = Align::kCenter, .justify = Align::kCenter, .background = p.SurfaceDim, .border = p.Border,
               .radius = 10};
  Node n = ui.Row(box, [&] {
    ui.Spinner(14, p.TextFaint);
    ui.Text(label, {.size = 13, .color = p.TextFaint});
  });
  // Area takes the place of OnClick: the button keeps its label and is marked busy, but there is
  // no action to run.
  n.Area(label, ClickKind::kBusy);
  return n;
}

Node SoftButton(Ui& ui, const std::string& label, Action action) {
  const Palette& p = ui.palette();
  BoxStyle box{.height = Fixed(38), .shrink = 0, .padding = {0, 16, 0, 16}, .align = Align::kCenter, .justify = Align::kCenter,
               .background = p.BrandSoft, .hover_background = WithAlpha(p.Brand, 0.16f), .radius = 10};
  return LabelButton(ui, label, box, {.size = 12, .color = p.BrandText}, std::move(action), true);
}

Node BackButton(Ui& ui, const std::string& label, Action action) {
  const Palette& p = ui.palette();
  // Lays out its own row because an icon stands before the label, which LabelButton has no place
  // for.
  Node n = ui.Row({.height = Fixed(32), .shrink = 0, .padding = {0, 12, 0, 12}, .gap = 5, .align = Align::kCenter,
                   .background = p.BrandSoft, .hover_background = WithAlpha(p.Brand, 0.16f), .radius = 9},
                  [&] {
                    ui.Icon(BackIcon(), 14, p.BrandText);
                    ui.Text(label, {.size = 13, .color = p.BrandText});
                  });
  n.OnClick(label, std::move(action));
  return n;
}

Node TextLink(Ui& ui, const std::string& text, Action action, Color color) {
  // There is no padding, background or hover colour, so only the text colour sets a link apart
  // from plain text.
  Node n = ui.Row({.shrink = 0, .align = Align::kCenter}, [&] { ui.Text(text, {.size = 13, .color = color}); });
  n.OnClick(text, std::move(action));
  return n;
}

Node LinkButton(Ui& ui, const std::string& text, Action action) {
  return TextLink(ui, text, std::move(action), ui.palette().BrandText);
}

Node DarkLinkButton(Ui& ui, const std::string& text, Action action) {
  return TextLink(ui, text, std::move(action), ui.palette().Text);
}

Node NavItem(Ui& ui, const IconPath& icon, const std::string& label, bool active, Action action) {
  const Palette& p = ui.palette();
  // One tone serves both icon and label, so the two change together when the entry becomes active.
  Color tone = active ? p.BrandText : p.TextMuted;
  Node n = ui.Row({.width = Fill(), .height = Fixed(44), .padding = {0, 12, 0, 12}, .gap = 10, .align = Align::kCenter,
                   .background = active ? p.BrandSoft : Color{}, .hover_background = p.SurfaceDim, .radius = 10},
                  [&] {
                    ui.Icon(icon, 17, tone);
                    // The label grows into what the icon leaves and is cut with an ellipsis beyond
                    // that. In an entry 200 wide, 24 of padding, 17 of icon and 10 of gap leave it
                    // 149.
                    ui.Text(label, {.size = 13, .color = tone, .mode = TextMode::kEllipsis, .grow = 1});
                  });
  n.OnClick(label, std::move(action));
  return n;
}

}  // namespace qb::workbench::kit
