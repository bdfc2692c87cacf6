// The palette, theme classification and the colours of tags, chips and dots.
#include <gtest/gtest.h>

#include "workbench/kit/tokens.h"

namespace qb::workbench::kit {
namespace {

// Checks the colours the kit computes, from whole palettes down to tags, chips and dots, against
// literal values or the theme's own colours. ExpectNear allows 1e-4 per channel, enough for float
// rounding yet far below one 8-bit step of 1/255, about 0.0039. Theme classification, attachment
// kinds and status colours are compared with EXPECT_EQ instead, so a status colour has to equal
// the value built here.
void ExpectNear(Color got, Color want, const char* what) {
  EXPECT_NEAR(got.r, want.r, 1e-4) << what;
  EXPECT_NEAR(got.g, want.g, 1e-4) << what;
  EXPECT_NEAR(got.b, want.b, 1e-4) << what;
  EXPECT_NEAR(got.a, want.a, 1e-4) << what;
}

TEST(Palette, LightIsFixedWhateverTheThemeSays) {
  Theme odd = BrandTheme(false);
  // A card colour unlike the light Surface: if Design took Surface from the theme here, the check
  // would see 0x123456 instead of white.
  odd.card = Hex(0x123456);
  Palette p = Design(odd);
  ExpectNear(p.Page, Hex(0xFAF9F8), "Page");
  ExpectNear(p.Surface, Hex(0xFFFFFF), "Surface");
  ExpectNear(p.Text, Hex(0x1E1E27), "Text");
  ExpectNear(p.BrandText, Hex(0x7166F0), "BrandText");
  ExpectNear(p.Danger, Hex(0xCE465A), "Danger");
}

TEST(Palette, DarkIsDerivedFromTheTheme) {
  Theme t = BrandTheme(true);
  Palette p = Design(t);
  ExpectNear(p.Page, Hex(0x0A0A0A), "Page");
  ExpectNear(p.Surface, t.card, "Surface");
  ExpectNear(p.Tree, t.card, "Tree");
  ExpectNear(p.Border, Color{1, 1, 1, 0.10f}, "Border");
  ExpectNear(p.Tile, WithAlpha(BrandColor(), 0.18f), "Tile");
  ExpectNear(p.BrandSoft, WithAlpha(BrandColor(), 0.18f), "BrandSoft");
  ExpectNear(p.Warning, Hex(0xE09B4A), "Warning");
  // An opaque primary mixed 55% toward white: c + 0.55 (1 − c).
  Color b = BrandColor();
  // With the primary opaque the alpha weights drop out; a channel of 0.4, for example, becomes 0.4
  // + 0.55 × 0.6 = 0.73.
  ExpectNear(p.BrandText, {b.r + 0.55f * (1 - b.r), b.g + 0.55f * (1 - b.g), b.b + 0.55f * (1 - b.b), 1}, "BrandText");
}

TEST(Palette, MixWeighsByAlpha) {
  // Half-transparent red toward opaque white by 0.5: alpha 0.5 + 0.5 × 0.5 = 0.75; green
  // (0.5 × 0 + 0.5 × (1 × 1 − 0.5 × 0)) / 0.75 = 2/3.
  Color got = Mix({1, 0, 0, 0.5f}, {1, 1, 1, 1}, 0.5f);
  ExpectNear(got, {1, 2.0f / 3, 2.0f / 3, 0.75f}, "mix");
  // With both alphas 0 a mean weighted by alpha would divide by zero; the result has to be plain
  // zeros, since a NaN would fail the check.
  ExpectNear(Mix({0, 0, 0, 0}, {0, 0, 0, 0}, 0.5f), {0, 0, 0, 0}, "transparent");
}

TEST(Theme, DarkOnlyBelowLuminanceOneFifth) {
  struct Case {
    Color background;
    bool dark;
  };
  // Grey 0.2 has luminance exactly 0.2 (the weights sum to 1).
  const Case cases[] = {{Hex(0x000000), true}, {{0.2f, 0.2f, 0.2f, 1}, false}, {{0.19f, 0.19f, 0.19f, 1}, true},
                        {Hex(0xFFFFFF), false}, {Hex(0x0A0A0A), true}};
  for (const auto& c : cases) {
    // Only the background changes from the light theme, so the answer has to follow that colour;
    // grey 0.2 staying light shows that the limit itself does not count as dark.
    Theme t = BrandTheme(false);
    t.background = c.background;
    EXPECT_EQ(DarkTheme(t), c.dark) << c.background.r;
  }
  EXPECT_TRUE(DarkTheme(BrandTheme(true)));
  EXPECT_FALSE(DarkTheme(BrandTheme(false)));
}

TEST(AttachmentTags, KindsByExactLowerCaseExtension) {
  struct Case {
    const char* ext;
    AttachmentKind kind;
  };
  // "PDF" and ".pdf" fall to kOther, so a caller has to lower the case and strip the dot before
  // asking.
  const Case cases[] = {{"pdf", AttachmentKind::kPdf},        {"docx", AttachmentKind::kDocument},
                        {"key", AttachmentKind::kSlides},     {"csv", AttachmentKind::kSpreadsheet},
                        {"mobi", AttachmentKind::kEbook},     {"tiff", AttachmentKind::kImage},
                        {"PDF", AttachmentKind::kOther},      {".pdf", AttachmentKind::kOther},
                        {"zip", AttachmentKind::kOther},      {"", AttachmentKind::kOther}};
  for (const auto& c : cases) EXPECT_EQ(KindFromExt(c.ext), c.kind) << c.ext;

  Theme t = BrandTheme(false);
  ToneColors docx = KindFgBg(KindFromExt("docx"), t);
  ExpectNear(docx.text, Hex(0x5B9CF6), "docx text");
  ExpectNear(docx.background, WithAlpha(Hex(0x5B9CF6), 0.14f), "docx background");
  ToneColors zip = KindFgBg(KindFromExt("zip"), t);
  // kOther takes the theme's muted pair, where docx uses one hue for the text and the same hue at
  // 14% alpha behind it.
  ExpectNear(zip.text, t.muted_text, "zip text");
  ExpectNear(zip.background, t.muted, "zip background");
}

TEST(StatusColours, ChipsAndDots) {
  Palette p = Design(BrandTheme(false));
  EXPECT_EQ(StatusChipTone("scanning", p), (ToneColors{Hex(0xFFFFFF), p.Brand}));
  EXPECT_EQ(StatusChipTone("completed", p), (ToneColors{p.Success, WithAlpha(p.Success, 0.12f)}));
  EXPECT_EQ(StatusChipTone("login-expired", p), (ToneColors{p.Danger, WithAlpha(p.Danger, 0.12f)}));
  EXPECT_EQ(StatusChipTone("interrupted", p), (ToneColors{p.Warning, WithAlpha(p.Warning, 0.14f)}));
  EXPECT_EQ(StatusChipTone("idle", p), (ToneColors{p.TextMuted, p.SurfaceDim}));
  EXPECT_EQ(StatusChipTone("retry", p), (ToneColors{p.TextMuted, p.SurfaceDim}));

  Theme t = BrandTheme(true);
  EXPECT_EQ(StatusDotColor("uploaded", t), t.success);
  EXPECT_EQ(StatusDotColor("failed", t), t.danger);
  // The skipped dot is compared with WarnColor(), which takes no theme, while the other dots here
  // follow the theme passed in.
  EXPECT_EQ(StatusDotColor("skipped", t), WarnColor());
  EXPECT_EQ(StatusDotColor("whatever", t), t.muted_text);
}

}  // namespace
}  // namespace qb::workbench::kit
