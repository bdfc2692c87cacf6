// The window's fonts: Noto Sans CJK (regular and bold) and its monospace face, found through
// fontconfig and baked into one glyph atlas at three sizes; text at other sizes is drawn from
// the nearest baked size, scaled.
//
// The atlas holds ASCII, Latin-1, common punctuation, every character of both built-in language
// packs and, at the body sizes, the common Simplified Chinese characters. Text from data
// (folder, item, workspace and account names) brings other characters: drawing notes them, and
// `Rebuild` between two frames bakes them in, each from the first face of fontconfig's
// fallbacks for the font that has it (other scripts, emoji, CJK Extension B), scaled to the
// same em size and merged into the font. Characters are 32-bit code points throughout. A
// character no installed face has stays missing; `MissingGlyphs` counts those.
#pragma once

#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "workbench/platform/font_files.h"

struct ImFont;
struct ImFontAtlas;

namespace qb::workbench::platform {

enum class FontFace { kRegular, kBold, kMono };

struct AtlasStats {
  int width = 0, height = 0;
  size_t glyphs = 0;
  size_t bytes = 0;  // the atlas pixels as the renderer holds them (coverage, 1 byte each)
  std::chrono::duration<double> build_time{};
};

class Fonts {
 public:
  // Finds the faces and builds an atlas with the characters of `texts` (the language packs) at
  // every size. One Fonts may serve several ImGui contexts, one frame at a time.
  static Result<std::shared_ptr<Fonts>> Load(const std::vector<std::string_view>& texts);
  ~Fonts();
  Fonts(const Fonts&) = delete;
  Fonts& operator=(const Fonts&) = delete;

  // The baked font to draw `face` at an em size of `size` pixels, and the line height to draw
  // it at (the em size times the face's ascent-to-descent ratio).
  ImFont* Pick(FontFace face, float size, float* line_height) const;

  // Notes the characters of `text` that `font` lacks; they are baked by the next Rebuild.
  void Note(ImFont* font, std::string_view text);
  // Whether the baked font for `face` at `size` holds a glyph for `c` (its own, or a fallback's).
  bool HasGlyph(FontFace face, float size, char32_t c) const;
  bool RebuildPending() const { return !pending_.empty(); }
  // Rebuilds the atlas with the noted characters. Must run between frames; the caller uploads
  // the new atlas to the renderer afterwards.
  Result<> Rebuild();
  // Characters noted as missing that a rebuild could not supply.
  size_t MissingGlyphs() const { return unavailable_.size(); }
  const std::set<char32_t>& Unavailable() const { return unavailable_; }

  AtlasStats Stats() const { return stats_; }
  ImFontAtlas* Atlas() const { return atlas_.get(); }
  // The font new ImGui windows start with (regular, small).
  ImFont* Default() const { return fonts_[0][0]; }
  // The version of the atlas, raised by every rebuild; renderers re-upload when it changes.
  int Generation() const { return generation_; }

 private:
  struct FaceData;
  Fonts() = default;
  Result<> Build();
  // The bytes and line ratio of a face, read once.
  Result<std::shared_ptr<const FaceData>> Face(const FontFile& file);
  // Which face (kRegular, kBold, kMono) `font` is baked from; -1 for none of ours.
  int FaceOf(const ImFont* font) const;

  std::unique_ptr<ImFontAtlas> atlas_;
  int generation_ = 0;
  std::vector<std::shared_ptr<const FaceData>> files_;  // the three faces
  std::vector<FallbackChain> chains_;                   // and the faces that stand in for each
  std::vector<std::shared_ptr<const FaceData>> faces_;  // every face read so far
  std::vector<std::string> texts_;
  float line_ratio_ = 1;  // line height per em of the regular face
  // Glyph ranges as the atlas takes them (pairs of 32-bit code points, ending in 0); they must
  // live until the next build.
  std::vector<std::vector<unsigned int>> ranges_;
  std::set<char32_t> extra_;        // characters met in data, baked into every font
  std::set<char32_t> pending_;      // noted since the last rebuild
  std::set<char32_t> unavailable_;  // in no installed face that the atlas can take
  // Fonts by face and tier (small, medium, large), rebuilt with the atlas.
  ImFont* fonts_[3][3] = {};
  AtlasStats stats_;
};

// The em sizes in pixels the atlas is baked at: text at or below the first uses it, and so on.
inline constexpr float kBakedSizes[3] = {13, 16, 28};

}  // namespace qb::workbench::platform
