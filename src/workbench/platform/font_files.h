// Finding font files through fontconfig.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace qb::workbench::platform {

struct FontFile {
  std::string path;
  int index = 0;  // the face inside a font collection (.ttc)
  friend bool operator==(const FontFile&, const FontFile&) = default;
};

// The file and face fontconfig gives for `family` at the regular or bold weight. Fails when
// fontconfig answers with a face of another family (it always answers with something).
Result<FontFile> FindFontFile(std::string_view family, bool bold);

// The installed faces that draw a character, in the order fontconfig prefers them for a family
// and weight: the family's own face first, then its fallbacks for other scripts, symbols and
// emoji. Only outline faces in one colour take part (the glyph atlas holds coverage alone).
// Immutable once made; safe to share between threads.
class FallbackChain {
 public:
  static Result<FallbackChain> For(std::string_view family, bool bold);

  // The first face of the chain that has a glyph for `c`, leaving out the faces of the file
  // `except` when it is given; none when no such face has one.
  std::optional<FontFile> FaceFor(char32_t c, std::string_view except = {}) const;
  size_t size() const;

 private:
  struct Faces;
  explicit FallbackChain(std::shared_ptr<const Faces> faces) : faces_(std::move(faces)) {}
  std::shared_ptr<const Faces> faces_;
};

}  // namespace qb::workbench::platform
