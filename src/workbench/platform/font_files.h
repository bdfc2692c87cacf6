// Finding font files through fontconfig.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace qb::workbench::platform {

struct FontFile {
  std::string path;
  int index = 0;  // the face inside a font collection (.ttc)
};

// The file and face fontconfig gives for `family` at the regular or bold weight. Fails when
// fontconfig answers with a face of another family (it always answers with something).
Result<FontFile> FindFontFile(std::string_view family, bool bold);

}  // namespace qb::workbench::platform
