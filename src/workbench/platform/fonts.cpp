#include "workbench/platform/fonts.h"

#include <imgui.h>

#include <imgui_freetype.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdio>
#include <map>

#include "base/files.h"
#include "base/strings.h"
#include "workbench/platform/font_files.h"

namespace qb::workbench::platform {

struct Fonts::FaceData {
  FontFile file;
  std::shared_ptr<std::string> bytes;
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

std::vector<unsigned short> BuildRanges(const std::vector<std::string>& texts, const std::set<char32_t>& extra, bool common_chinese) {
  ImFontGlyphRangesBuilder b;
  ImFontAtlas scratch;
  b.AddRanges(scratch.GetGlyphRangesDefault());
  b.AddRanges(kSymbolRanges);
  if (common_chinese) b.AddRanges(scratch.GetGlyphRangesChineseSimplifiedCommon());
  for (const std::string& t : texts) b.AddText(t.data(), t.data() + t.size());
  for (char32_t c : extra) {
    if (c <= 0xFFFF) b.AddChar(static_cast<ImWchar>(c));
  }
  ImVector<ImWchar> out;
  b.BuildRanges(&out);
  return std::vector<unsigned short>(out.begin(), out.end());
}

}  // namespace

Fonts::~Fonts() = default;

Result<std::shared_ptr<Fonts>> Fonts::Load(const std::vector<std::string_view>& texts) {
  std::shared_ptr<Fonts> fonts(new Fonts());
  fonts->atlas_ = std::make_unique<ImFontAtlas>();
  for (std::string_view t : texts) fonts->texts_.emplace_back(t);
  std::map<std::string, std::shared_ptr<std::string>> by_path;
  struct Want {
    const char* family;
    bool bold;
  };
  for (Want w : {Want{kSansFamily, false}, Want{kSansFamily, true}, Want{kMonoFamily, false}}) {
    auto file = FindFontFile(w.family, w.bold);
    if (!file) return Fail(file.error());
    auto& bytes = by_path[file->path];
    if (!bytes) {
      auto read = ReadFile(file->path);
      if (!read) return Fail(Errorf("fonts: read %s failed: %w", file->path, read.error()));
      bytes = std::make_shared<std::string>(std::move(*read));
    }
    fonts->files_.push_back(std::make_shared<FaceData>(FaceData{*file, bytes}));
  }
  auto ratio = LineRatio(*fonts->files_[0]->bytes, fonts->files_[0]->file.index);
  if (!ratio) return Fail(ratio.error());
  fonts->line_ratio_ = *ratio;
  if (auto built = fonts->Build(); !built) return Fail(built.error());
  return fonts;
}

Result<> Fonts::Build() {
  auto start = std::chrono::steady_clock::now();
  body_ranges_ = BuildRanges(texts_, extra_, true);
  title_ranges_ = BuildRanges(texts_, extra_, false);
  atlas_->Clear();
  atlas_->FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
  atlas_->FontBuilderFlags = ImGuiFreeTypeBuilderFlags_LightHinting;
  for (auto& row : fonts_) {
    for (ImFont*& f : row) f = nullptr;
  }
  for (int tier = 0; tier < 3; ++tier) {
    for (int face = 0; face < 3; ++face) {
      if (face == static_cast<int>(FontFace::kMono) && tier > 0) continue;  // monospace is small text only
      const FaceData& data = *files_[face];
      ImFontConfig cfg;
      cfg.FontData = data.bytes->data();
      cfg.FontDataSize = static_cast<int>(data.bytes->size());
      cfg.FontDataOwnedByAtlas = false;
      cfg.FontNo = data.file.index;
      cfg.SizePixels = kBakedSizes[tier] * line_ratio_;
      cfg.OversampleH = 1;
      cfg.OversampleV = 1;
      // Common Chinese is baked where data is drawn: small text in every face, medium text in
      // the regular face; titles and bold medium text carry the packs' characters and those met.
      bool common = tier == 0 || (tier == 1 && face == static_cast<int>(FontFace::kRegular));
      cfg.GlyphRanges = common ? body_ranges_.data() : title_ranges_.data();
      std::snprintf(cfg.Name, sizeof cfg.Name, "%s %d", face == 0 ? "regular" : face == 1 ? "bold" : "mono", tier);
      fonts_[face][tier] = atlas_->AddFont(&cfg);
    }
  }
  if (!atlas_->Build()) return Fail(Error("fonts: building the glyph atlas failed"));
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

bool Fonts::HasGlyph(FontFace face, float size, char32_t c) const {
  ImFont* font = Pick(face, size, nullptr);
  return font && c <= 0xFFFF && font->FindGlyphNoFallback(static_cast<ImWchar>(c)) != nullptr;
}

void Fonts::Note(ImFont* font, std::string_view text) {
  if (!font) return;
  for (size_t i = 0; i < text.size();) {
    size_t n = 0;
    char32_t c = DecodeRune(text, i, &n);
    i += n;
    if (c < 0x20 || c == 0x7F) continue;
    if (c <= 0xFFFF && font->FindGlyphNoFallback(static_cast<ImWchar>(c))) continue;
    if (unavailable_.contains(c)) continue;
    // Asked for before and still absent, or beyond what the atlas can hold: the font lacks it.
    if (c > 0xFFFF || extra_.contains(c)) {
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
