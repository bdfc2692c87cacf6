/*
 * Decides the colours the widgets draw with. BrandTheme fills the theme's roles, Design turns a
 * theme into the palette, and the remaining lookups map extensions and status words to colours.
 * Whether a theme is dark is judged from its background and not from a stored flag. Extensions and
 * status words are compared exactly, and an unknown one gets a muted colour instead of an error.
 */
#include "workbench/kit/tokens.h"

#include <array>

namespace qb::workbench::kit {

Color BrandColor() { return Hex(0x7166F0); }
Color WarnColor() { return Hex(0xB45309); }

Theme BrandTheme(bool dark) {
  Theme t;
  if (dark) {
    t.background = Hex(0x0A0A0A);
    t.foreground = Hex(0xFAFAFA);
    t.card = Hex(0x171717);
    t.elevated_card = Hex(0x1C1C1C);
    t.muted = Hex(0x262626);
    t.muted_text = Hex(0xA1A1A1);
    // White at alpha 0.10 lightens whatever lies under it, so one value serves both the background
    // and the raised cards.
    t.border = {1, 1, 1, 0.10f};
    t.success = Hex(0x22C55E);
    t.danger = Hex(0xFF6467);
  } else {
    t.background = Hex(0xFFFFFF);
    t.foreground = Hex(0x0A0A0A);
    t.card = Hex(0xFFFFFF);
    t.elevated_card = Hex(0xF7F7F7);
    t.muted = Hex(0xF5F5F5);
    t.muted_text = Hex(0x737373);
    t.border = Hex(0xE5E5E5);
    t.success = Hex(0x16A34A);
    t.danger = Hex(0xE7000B);
  }
  // Set after the branches because both themes share these three roles.
  t.primary = BrandColor();
  t.focus_ring = BrandColor();
  t.on_primary = Hex(0xFFFFFF);
  return t;
}

// The two backgrounds of BrandTheme lie far from the limit: 0x0A0A0A is close to 0 and white is at
// the top of the range.
bool DarkTheme(const Theme& theme) { return Luminance(theme.background) < 0.2f; }

Palette Design(const Theme& theme) {
  // For a light theme only the background is read; changing its card or border role does not
  // change the palette.
  if (!DarkTheme(theme)) {
    return {.Page = Hex(0xFAF9F8), .Surface = Hex(0xFFFFFF), .SurfaceAlt = Hex(0xF9F9FB),
            .SurfaceDim = Hex(0xF5F5F8), .Tree = Hex(0xFCFCFE), .Tile = Hex(0xF0F1FF),
            .Border = Hex(0xF0F0F3), .BorderSoft = Hex(0xF4F4F6), .BorderStrong = Hex(0xE0E0E4),
            .Text = Hex(0x1E1E27), .TextMuted = Hex(0x63636C), .TextFaint = Hex(0x8E8E99),
            .Brand = Hex(0x7166F0), .BrandText = Hex(0x7166F0), .BrandSoft = Hex(0xF0F1FF),
            .Success = Hex(0x278660), .Warning = Hex(0xB45309), .Danger = Hex(0xCE465A)};
  }
  Color soft = WithAlpha(theme.primary, 0.18f);
  // Several tokens share one value here, such as the three borders, or TextMuted and TextFaint, so
  // a distinction made with them in the light palette disappears in the dark one.
  return {.Page = theme.background, .Surface = theme.card, .SurfaceAlt = theme.elevated_card,
          .SurfaceDim = theme.muted, .Tree = theme.card, .Tile = soft,
          .Border = theme.border, .BorderSoft = theme.border, .BorderStrong = theme.border,
          .Text = theme.foreground, .TextMuted = theme.muted_text, .TextFaint = theme.muted_text,
          .Brand = theme.primary, .BrandText = Mix(theme.primary, Hex(0xFFFFFF), 0.55f), .BrandSoft = soft,
          .Success = theme.success, .Warning = Hex(0xE09B4A), .Danger = theme.danger};
}

AttachmentKind KindFromExt(std::string_view ext) {
  struct Entry {
    std::string_view ext;
    AttachmentKind kind;
  };
  static constexpr Entry kTable[] = {
      {"pdf", AttachmentKind::kPdf},
      {"doc", AttachmentKind::kDocument}, {"docx", AttachmentKind::kDocument},
      {"rtf", AttachmentKind::kDocument}, {"odt", AttachmentKind::kDocument},
      {"ppt", AttachmentKind::kSlides}, {"pptx", AttachmentKind::kSlides},
      {"key", AttachmentKind::kSlides}, {"odp", AttachmentKind::kSlides},
      {"xls", AttachmentKind::kSpreadsheet}, {"xlsx", AttachmentKind::kSpreadsheet},
      {"csv", AttachmentKind::kSpreadsheet}, {"ods", AttachmentKind::kSpreadsheet},
      {"epub", AttachmentKind::kEbook}, {"mobi", AttachmentKind::kEbook},
      {"png", AttachmentKind::kImage}, {"jpg", AttachmentKind::kImage}, {"jpeg", AttachmentKind::kImage},
      {"gif", AttachmentKind::kImage}, {"bmp", AttachmentKind::kImage}, {"svg", AttachmentKind::kImage},
      {"webp", AttachmentKind::kImage}, {"tiff", AttachmentKind::kImage},
  };
  // The comparison is exact: "pdf" is found, while "PDF" and ".pdf" both end at kOther.
  for (const Entry& e : kTable) {
    if (e.ext == ext) return e.kind;
  }
  return AttachmentKind::kOther;
}

ToneColors KindFgBg(AttachmentKind kind, const Theme& theme) {
  // Indexed by the enum's value, so the order has to follow AttachmentKind: kPdf is 1 and takes
  // 0xF0655F. Slot 0 only fills the place of kOther.
  static const std::array<uint32_t, 7> kColors = {0, 0xF0655F, 0x5B9CF6, 0xFFA94D, 0x4CC97B, 0xB197FC, 0x3BC9DB};
  auto index = static_cast<size_t>(kind);
  // A kind without a colour in the table falls back to the muted pair instead of reading past the
  // array.
  if (index == 0 || index >= kColors.size()) return {theme.muted_text, theme.muted};
  Color c = Hex(kColors[index]);
  return {c, WithAlpha(c, 0.14f)};
}

ToneColors StatusChipTone(std::string_view status, const Palette& p) {
  // Work still in motion gets white on the solid brand colour; the settled states below get their
  // own colour on a faint tint of it.
  if (status == "running" || status == "pausing" || status == "cancelling" || status == "scanning") {
    return {Hex(0xFFFFFF), p.Brand};
  }
  if (status == "completed") return {p.Success, WithAlpha(p.Success, 0.12f)};
  if (status == "failed" || status == "partial-failed" || status == "login-expired") {
    return {p.Danger, WithAlpha(p.Danger, 0.12f)};
  }
  if (status == "paused" || status == "cancelled" || status == "interrupted") {
    return {p.Warning, WithAlpha(p.Warning, 0.14f)};
  }
  // Any other word, the empty one included, gets the neutral chip.
  return {p.TextMuted, p.SurfaceDim};
}

// Items use other words than runs do: "completed" has a tone in StatusChipTone but is merely muted
// here.
Color StatusDotColor(std::string_view status, const Theme& theme) {
  if (status == "uploaded") return theme.success;
  if (status == "failed") return theme.danger;
  if (status == "skipped") return WarnColor();
  return theme.muted_text;
}

}  // namespace qb::workbench::kit
