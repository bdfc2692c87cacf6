/*
 * Asks fontconfig for font files in two ways that start from the same pattern. FindFontFile takes
 * the single best match and rejects another family; FallbackChain::For sorts the installed fonts,
 * keeps the usable faces with their character sets, and FaceFor later walks that list without a
 * new query. Strings and character sets that fontconfig hands out belong to its patterns, so paths
 * are copied into FontFile and the sorted set lives as long as the chain.
 */
#include "workbench/platform/font_files.h"

#include <fontconfig/fontconfig.h>

#include <memory>
#include <vector>

namespace qb::workbench::platform {
namespace {

struct PatternDeleter {
  void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};
using Pattern = std::unique_ptr<FcPattern, PatternDeleter>;

// Builds the query for a family and weight; null when fontconfig cannot create a pattern, which
// callers must test.
Pattern FamilyPattern(const std::string& family, bool bold) {
  Pattern pattern(FcPatternCreate());
  if (!pattern) return pattern;
  FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  FcPatternAddInteger(pattern.get(), FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
  // Both substitutions have to run before matching or sorting: the first applies the configured
  // rules, such as aliases, and the second fills in properties still unset.
  FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern);
  FcDefaultSubstitute(pattern.get());
  return pattern;
}

// Whether the glyph atlas can take the face's glyphs: outlines (TrueType or CFF), one colour.
bool UsableFace(FcPattern* p) {
  FcBool b = FcFalse;
  // A missing colour or outline property does not rule the face out; only an explicit answer does.
  // A missing format does, below.
  if (FcPatternGetBool(p, FC_COLOR, 0, &b) == FcResultMatch && b) return false;
  if (FcPatternGetBool(p, FC_OUTLINE, 0, &b) == FcResultMatch && !b) return false;
  FcChar8* format = nullptr;
  if (FcPatternGetString(p, FC_FONTFORMAT, 0, &format) != FcResultMatch) return false;
  std::string_view f(reinterpret_cast<const char*>(format));
  return f == "TrueType" || f == "CFF";
}

}  // namespace

// Owns the sorted set and the faces picked from it. The charset pointers are borrowed, so the set
// must outlive them; copies of a chain share one Faces through the shared_ptr.
struct FallbackChain::Faces {
  struct Face {
    FontFile file;
    FcCharSet* charset;  // owned by `set`
  };
  FcFontSet* set = nullptr;
  std::vector<Face> faces;
  ~Faces() {
    if (set) FcFontSetDestroy(set);
  }
};

Result<FallbackChain> FallbackChain::For(std::string_view family, bool bold) {
  std::string fam(family);
  Pattern pattern = FamilyPattern(fam, bold);
  if (!pattern) return Fail(Error("fonts: fontconfig is not available"));
  // Made before the sort so that the failure return below also frees a set already received.
  auto faces = std::make_shared<Faces>();
  FcResult result = FcResultNoMatch;
  // Trimmed: a face that adds no character to those before it is left out.
  faces->set = FcFontSort(nullptr, pattern.get(), FcTrue, nullptr, &result);
  if (!faces->set || result != FcResultMatch) return Fail(Errorf("fonts: fontconfig offers no fallback fonts for %q", fam));
  for (int i = 0; i < faces->set->nfont; ++i) {
    FcPattern* p = faces->set->fonts[i];
    FcChar8* file = nullptr;
    FcCharSet* charset = nullptr;
    int index = 0;
    // A face that is unusable or lacks a file or charset is skipped, not an error. If none remains
    // the chain is empty, and FaceFor finds nothing.
    if (!UsableFace(p) || FcPatternGetString(p, FC_FILE, 0, &file) != FcResultMatch ||
        FcPatternGetCharSet(p, FC_CHARSET, 0, &charset) != FcResultMatch) {
      continue;
    }
    // The result is ignored on purpose: without an index property, index keeps its 0, the first
    // face.
    FcPatternGetInteger(p, FC_INDEX, 0, &index);
    faces->faces.push_back({FontFile{reinterpret_cast<const char*>(file), index}, charset});
  }
  return FallbackChain(std::move(faces));
}

std::optional<FontFile> FallbackChain::FaceFor(char32_t c, std::string_view except) const {
  for (const Faces::Face& f : faces_->faces) {
    // Compares the path alone, so all faces of a collection file are passed over, whatever their
    // index.
    if (!except.empty() && f.file.path == except) continue;
    if (FcCharSetHasChar(f.charset, static_cast<FcChar32>(c))) return f.file;
  }
  return std::nullopt;
}

size_t FallbackChain::size() const { return faces_->faces.size(); }

Result<FontFile> FindFontFile(std::string_view family, bool bold) {
  std::string fam(family);
  Pattern pattern = FamilyPattern(fam, bold);
  if (!pattern) return Fail(Error("fonts: fontconfig is not available"));
  FcResult result = FcResultNoMatch;
  // The match is a new pattern the caller must destroy, hence its own Pattern; got_family and file
  // point into it.
  Pattern match(FcFontMatch(nullptr, pattern.get(), &result));
  if (!match || result != FcResultMatch) return Fail(Errorf("fonts: no font for %q", fam));
  FcChar8* got_family = nullptr;
  FcChar8* file = nullptr;
  int index = 0;
  if (FcPatternGetString(match.get(), FC_FAMILY, 0, &got_family) != FcResultMatch ||
      FcPatternGetString(match.get(), FC_FILE, 0, &file) != FcResultMatch) {
    return Fail(Errorf("fonts: no font file for %q", fam));
  }
  // A family can carry several names (one per language); any of them counts.
  bool same_family = false;
  // Walks the names until fontconfig has no more. The comparison is exact, so asking for the alias
  // "sans-serif" fails when the match is a face named "DejaVu Sans".
  for (int i = 0; FcPatternGetString(match.get(), FC_FAMILY, i, &got_family) == FcResultMatch; ++i) {
    if (fam == reinterpret_cast<const char*>(got_family)) same_family = true;
  }
  if (!same_family) return Fail(Errorf("fonts: %q is not installed (fontconfig offers %s)", fam, reinterpret_cast<const char*>(file)));
  FcPatternGetInteger(match.get(), FC_INDEX, 0, &index);
  return FontFile{reinterpret_cast<const char*>(file), index};
}

}  // namespace qb::workbench::platform
