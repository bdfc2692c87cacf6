// The window's visual vocabulary: the roles of its light and dark themes, the 18-token palette
// derived from a theme, the brand and warning colours, and the colours of attachment tags and
// status chips. Everything here is a pure function of its arguments.
#pragma once

#include <string_view>

#include "workbench/kit/color.h"

namespace qb::workbench::kit {

// The roles of the window theme that the workbench reads, with its measures.
struct Theme {
  Color background, foreground, card, elevated_card, muted, muted_text, border;
  Color primary, on_primary, focus_ring, success, danger;
  float small_text = 12, medium_text = 14, large_text = 24;
  float control_radius = 7.5f;
};

Color BrandColor();  // #7166F0, opaque
Color WarnColor();   // #B45309, opaque, in both themes

// The toolkit's light or dark theme with the brand as primary and focus ring and opaque white
// on primary.
Theme BrandTheme(bool dark);

// The theme's background has luminance below 0.2.
bool DarkTheme(const Theme& theme);

struct Palette {
  Color Page, Surface, SurfaceAlt, SurfaceDim, Tree, Tile, Border, BorderSoft, BorderStrong;
  Color Text, TextMuted, TextFaint, Brand, BrandText, BrandSoft, Success, Warning, Danger;
};

// The palette of a theme: fixed light values, or values derived from a dark theme.
Palette Design(const Theme& theme);

enum class AttachmentKind { kOther = 0, kPdf, kDocument, kSlides, kSpreadsheet, kEbook, kImage };

// The kind of a lower-case extension without its dot; anything else is kOther.
AttachmentKind KindFromExt(std::string_view ext);

struct ToneColors {
  Color text, background;
  friend bool operator==(const ToneColors&, const ToneColors&) = default;
};
// Text and background of an attachment tag: the kind's colour on itself at alpha 0.14; kOther
// uses the theme's muted text on its muted colour.
ToneColors KindFgBg(AttachmentKind kind, const Theme& theme);

// Text and background of a run or task status chip.
ToneColors StatusChipTone(std::string_view status, const Palette& palette);

// The colour of an item status dot: uploaded, failed, skipped, anything else.
Color StatusDotColor(std::string_view status, const Theme& theme);

}  // namespace qb::workbench::kit
