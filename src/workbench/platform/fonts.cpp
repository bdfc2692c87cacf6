#include "workbench/platform/fonts.h"

#include <imgui.h>

#include <imgui_freetype.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <fribidi.h>

#include <cstdio>
#include <map>
#include <type_traits>

#include "base/files.h"
#include "base/strings.h"

namespace qb::workbench::platform {

static_assert(std::is_same_v<ImWchar, unsigned int>, "Dear ImGui must be built with 32-bit characters (IMGUI_USE_WCHAR32)");

struct Fonts::FaceData {
  FontFile file;
  std::shared_ptr<std::string> bytes;
  float line_ratio = 1;  // line height per em
};

namespace {

constexpr const char* kSansFamily = "Noto Sans CJK SC";
constexpr const char* kMonoFamily = "Noto Sans Mono CJK SC";

// Punctuation, symbols and full-width forms that texts use besides letters.
constexpr ImWchar kSymbolRanges[] = {
    0x2000, 0x206F,  // general punctuation (dashes, quotes, ellipsis)
    0x2190, 0x21FF,  // arrows
    0x2460, 0x24FF,  // enclosed numbers
    0x25A0, 0x25FF,  // geometric shapes
    0x2700, 0x27BF,  // dingbats (check marks)
    0x3000, 0x303F,  // CJK symbols and punctuation
    0xFF00, 0xFFEF,  // full-width forms
    0,
};

// Line height per em of a face: (ascender − descender) / units per em.
Result<float> LineRatio(const std::string& bytes, int index) {
  FT_Library lib = nullptr;
  if (FT_Init_FreeType(&lib) != 0) return Fail(Error("fonts: FreeType did not start"));
  FT_Face face = nullptr;
  float ratio = 0;
  if (FT_New_Memory_Face(lib, reinterpret_cast<const FT_Byte*>(bytes.data()), static_cast<FT_Long>(bytes.size()), index, &face) == 0) {
    if (face->units_per_EM > 0) ratio = static_cast<float>(face->ascender - face->descender) / static_cast<float>(face->units_per_EM);
    FT_Done_Face(face);
  }
  FT_Done_FreeType(lib);
  if (ratio <= 0) return Fail(Error("fonts: the font has no usable metrics"));
  return ratio;
}

std::vector<ImWchar> BuildRanges(const std::vector<std::string>& texts, const std::set<char32_t>& extra, bool common_chinese) {
  ImFontGlyphRangesBuilder b;
  ImFontAtlas scratch;
  b.AddRanges(scratch.GetGlyphRangesDefault());
  b.AddRanges(kSymbolRanges);
  if (common_chinese) b.AddRanges(scratch.GetGlyphRangesChineseSimplifiedCommon());
  for (const std::string& t : texts) b.AddText(t.data(), t.data() + t.size());
  for (char32_t c : extra) b.AddChar(static_cast<ImWchar>(c));
  ImVector<ImWchar> out;
  b.BuildRanges(&out);
  return std::vector<ImWchar>(out.begin(), out.end());
}

// The ranges of a sorted set of characters: runs of neighbours become one pair.
std::vector<ImWchar> RangesOf(const std::set<char32_t>& chars) {
  std::vector<ImWchar> out;
  for (char32_t c : chars) {
    if (!out.empty() && out.back() + 1 == c) {
      out.back() = c;
    } else {
      out.push_back(c);
      out.push_back(c);
    }
  }
  out.push_back(0);
  return out;
}

bool IsCombiningMark(char32_t c) { return fribidi_get_bidi_type(static_cast<FriBidiChar>(c)) == FRIBIDI_TYPE_NSM; }

// Combining marks (accents written after their letter) are drawn over the letter before them.
// They come from faces that draw them so (no width of their own, the ink to the left of the
// pen; Noto Sans CJK's marks are spacing or stand to the right); a face that still gives a
// mark a width of its own gets it moved back by that width.
void OverlayCombiningMarks(ImFont* font) {
  for (ImFontGlyph& g : font->Glyphs) {
    if (g.AdvanceX <= 0 || !IsCombiningMark(g.Codepoint)) continue;
    g.X0 -= g.AdvanceX;
    g.X1 -= g.AdvanceX;
    g.AdvanceX = 0;
    if (static_cast<int>(g.Codepoint) < font->IndexAdvanceX.Size) font->IndexAdvanceX[static_cast<int>(g.Codepoint)] = 0;
  }
}

}  // namespace

Fonts::~Fonts() = default;

Result<std::shared_ptr<const Fonts::FaceData>> Fonts::Face(const FontFile& file) {
  for (const auto& f : faces_) {
    if (f->file == file) return f;
  }
  std::shared_ptr<std::string> bytes;
  for (const auto& f : faces_) {
    if (f->file.path == file.path) bytes = f->bytes;  // another face of the same collection
  }
  if (!bytes) {
    auto read = ReadFile(file.path);
    if (!read) return Fail(Errorf("fonts: read %s failed: %w", file.path, read.error()));
    bytes = std::make_shared<std::string>(std::move(*read));
  }
  auto ratio = LineRatio(*bytes, file.index);
  if (!ratio) return Fail(Errorf("fonts: %s: %w", file.path, ratio.error()));
  auto face = std::make_shared<const FaceData>(FaceData{file, std::move(bytes), *ratio});
  faces_.push_back(face);
  return face;
}

Result<std::shared_ptr<Fonts>> Fonts::Load(const std::vector<std::string_view>& texts) {
  std::shared_ptr<Fonts> fonts(new Fonts());
  fonts->atlas_ = std::make_unique<ImFontAtlas>();
  for (std::string_view t : texts) fonts->texts_.emplace_back(t);
  struct Want {
    const char* family;
    bool bold;
  };
  for (Want w : {Want{kSansFamily, false}, Want{kSansFamily, true}, Want{kMonoFamily, false}}) {
    auto file = FindFontFile(w.family, w.bold);
    if (!file) return Fail(file.error());
    auto face = fonts->Face(*file);
    if (!face) return Fail(face.error());
    fonts->files_.push_back(*face);
    auto chain = FallbackChain::For(w.family, w.bold);
    if (!chain) return Fail(chain.error());
    fonts->chains_.push_back(std::move(*chain));
  }
  fonts->line_ratio_ = fonts->files_[0]->line_ratio;
  if (auto built = fonts->Build(); !built) return Fail(built.error());
  return fonts;
}

Result<> Fonts::Build() {
  auto start = std::chrono::steady_clock::now();
  // The characters met in data that each face lacks, by the fallback face that has them;
  // combining marks always come from a fallback that has them, when one does.
  std::set<char32_t> own_extra;  // those the faces themselves may draw
  std::map<std::shared_ptr<const FaceData>, std::set<char32_t>> fallbacks[3];
  for (int face = 0; face < 3; ++face) {
    const FallbackChain& chain = chains_[static_cast<size_t>(face)];
    const FontFile& own = files_[static_cast<size_t>(face)]->file;
    for (char32_t c : extra_) {
      std::optional<FontFile> file;
      if (IsCombiningMark(c)) file = chain.FaceFor(c, own.path);
      if (!file) file = chain.FaceFor(c);
      if (file && *file == own) own_extra.insert(c);
      if (!file || *file == own) continue;
      auto data = Face(*file);
      if (!data) continue;  // an unreadable face draws nothing; the character stays missing
      fallbacks[face][*data].insert(c);
    }
  }
  ranges_.clear();
  ranges_.push_back(BuildRanges(texts_, own_extra, true));
  ranges_.push_back(BuildRanges(texts_, own_extra, false));
  const ImWchar* body_ranges = ranges_[0].data();
  const ImWchar* title_ranges = ranges_[1].data();
  atlas_->Clear();
  atlas_->FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
  atlas_->FontBuilderFlags = ImGuiFreeTypeBuilderFlags_LightHinting;
  for (auto& row : fonts_) {
    for (ImFont*& f : row) f = nullptr;
  }
  for (int tier = 0; tier < 3; ++tier) {
    for (int face = 0; face < 3; ++face) {
      if (face == static_cast<int>(FontFace::kMono) && tier > 0) continue;  // monospace is small text only
      // The face's own glyphs first; a font's glyph sizes follow from its line height, so each
      // face gets the size that gives it the same em.
      auto add = [&](const FaceData& data, const ImWchar* ranges, bool merge) {
        ImFontConfig cfg;
        cfg.FontData = data.bytes->data();
        cfg.FontDataSize = static_cast<int>(data.bytes->size());
        cfg.FontNo = data.file.index;
        cfg.SizePixels = kBakedSizes[tier] * data.line_ratio;
        cfg.OversampleH = 1;
        cfg.OversampleV = 1;
        cfg.GlyphRanges = ranges;
        cfg.MergeMode = merge;
        std::snprintf(cfg.Name, sizeof cfg.Name, "%s %d", face == 0 ? "regular" : face == 1 ? "bold" : "mono", tier);
        // The toolkit copies the whole file for every font it is added to unless the atlas owns
        // it (tens of megabytes for a CJK collection, for each size and face): it is handed over
        // as owned, which skips the copy, and marked as ours again at once, so that the atlas
        // never frees it. The bytes live as long as these fonts (`faces_`).
        cfg.FontDataOwnedByAtlas = true;
        ImFont* font = atlas_->AddFont(&cfg);
        atlas_->ConfigData.back().FontDataOwnedByAtlas = false;
        return font;
      };
      // Common Chinese is baked where data is drawn: small text in every face, medium text in
      // the regular face; titles and bold medium text carry the packs' characters and those met.
      bool common = tier == 0 || (tier == 1 && face == static_cast<int>(FontFace::kRegular));
      fonts_[face][tier] = add(*files_[static_cast<size_t>(face)], common ? body_ranges : title_ranges, false);
      for (const auto& [data, chars] : fallbacks[face]) {
        ranges_.push_back(RangesOf(chars));
        add(*data, ranges_.back().data(), true);
      }
    }
  }
  if (!atlas_->Build()) return Fail(Error("fonts: building the glyph atlas failed"));
  for (ImFont* f : atlas_->Fonts) OverlayCombiningMarks(f);
  stats_.width = atlas_->TexWidth;
  stats_.height = atlas_->TexHeight;
  stats_.bytes = static_cast<size_t>(atlas_->TexWidth) * static_cast<size_t>(atlas_->TexHeight);
  stats_.glyphs = 0;
  for (ImFont* f : atlas_->Fonts) stats_.glyphs += static_cast<size_t>(f->Glyphs.Size);
  stats_.build_time = std::chrono::steady_clock::now() - start;
  ++generation_;
  return {};
}

ImFont* Fonts::Pick(FontFace face, float size, float* line_height) const {
  int tier = size <= kBakedSizes[0] ? 0 : size <= 19 ? 1 : 2;
  if (face == FontFace::kMono) tier = 0;
  ImFont* font = fonts_[static_cast<int>(face)][tier];
  if (line_height) *line_height = size * line_ratio_;
  return font;
}

int Fonts::FaceOf(const ImFont* font) const {
  for (int face = 0; face < 3; ++face) {
    for (const ImFont* f : fonts_[face]) {
      if (f && f == font) return face;
    }
  }
  return -1;
}

bool Fonts::HasGlyph(FontFace face, float size, char32_t c) const {
  ImFont* font = Pick(face, size, nullptr);
  return font && c <= IM_UNICODE_CODEPOINT_MAX && font->FindGlyphNoFallback(static_cast<ImWchar>(c)) != nullptr;
}

void Fonts::Note(ImFont* font, std::string_view text) {
  if (!font) return;
  const int face = FaceOf(font);
  for (size_t i = 0; i < text.size();) {
    size_t n = 0;
    char32_t c = DecodeRune(text, i, &n);
    i += n;
    if (c < 0x20 || c == 0x7F) continue;
    if (font->FindGlyphNoFallback(static_cast<ImWchar>(c))) continue;
    if (unavailable_.contains(c) || pending_.contains(c)) continue;
    // Asked for before and still absent, or in no face that could stand in: no font has it.
    if (extra_.contains(c) || (face >= 0 && !chains_[static_cast<size_t>(face)].FaceFor(c))) {
      unavailable_.insert(c);
    } else {
      pending_.insert(c);
    }
  }
}

Result<> Fonts::Rebuild() {
  if (pending_.empty()) return {};
  extra_.insert(pending_.begin(), pending_.end());
  pending_.clear();
  return Build();
}

}  // namespace qb::workbench::platform
