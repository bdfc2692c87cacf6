#include "workbench/platform/font_files.h"

#include <fontconfig/fontconfig.h>

#include <memory>

namespace qb::workbench::platform {
namespace {

struct PatternDeleter {
  void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};
using Pattern = std::unique_ptr<FcPattern, PatternDeleter>;

}  // namespace

Result<FontFile> FindFontFile(std::string_view family, bool bold) {
  std::string fam(family);
  Pattern pattern(FcPatternCreate());
  if (!pattern) return Fail(Error("fonts: fontconfig is not available"));
  FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(fam.c_str()));
  FcPatternAddInteger(pattern.get(), FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
  FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern);
  FcDefaultSubstitute(pattern.get());
  FcResult result = FcResultNoMatch;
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
  for (int i = 0; FcPatternGetString(match.get(), FC_FAMILY, i, &got_family) == FcResultMatch; ++i) {
    if (fam == reinterpret_cast<const char*>(got_family)) same_family = true;
  }
  if (!same_family) return Fail(Errorf("fonts: %q is not installed (fontconfig offers %s)", fam, reinterpret_cast<const char*>(file)));
  FcPatternGetInteger(match.get(), FC_INDEX, 0, &index);
  return FontFile{reinterpret_cast<const char*>(file), index};
}

}  // namespace qb::workbench::platform
