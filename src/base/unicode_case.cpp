/*
 * Folds the case of single code points and of whole UTF-8 texts. FoldCase handles ASCII bytes
 * directly and sends the rest through DecodeRune, FoldRune and AppendRune, so a result can differ
 * in byte length from its input.
 */
#include "base/unicode_case.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "base/strings.h"

namespace qb {
namespace {

struct FoldRun {
  char32_t first, last;
  int32_t delta;
  char32_t stride;
};

constexpr FoldRun kFoldRuns[] = {
#include "base/case_fold_table.inc"
};

}  // namespace

char32_t FoldRune(char32_t r) {
  if (r < 0x80) return r >= 'A' && r <= 'Z' ? r + 32 : r;
  // Finds the last run starting at or before `r`, which needs the table sorted by `first` with no
  // overlaps.
  auto it = std::upper_bound(std::begin(kFoldRuns), std::end(kFoldRuns), r,
                             [](char32_t v, const FoldRun& run) { return v < run.first; });
  if (it == std::begin(kFoldRuns)) return r;
  const FoldRun& run = *std::prev(it);
  // With a stride of 2, only every second code point from `first` on is folded.
  if (r > run.last || (r - run.first) % run.stride != 0) return r;
  return static_cast<char32_t>(static_cast<int32_t>(r) + run.delta);
}

std::string FoldCase(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      out.push_back(b >= 'A' && b <= 'Z' ? static_cast<char>(b + 32) : static_cast<char>(b));
      ++i;
      continue;
    }
    size_t size = 1;
    char32_t r = DecodeRune(s, i, &size);
    if (r == 0xFFFD && size == 1) {
      out.push_back(s[i]);  // not UTF-8: kept as it is
    } else {
      AppendRune(out, FoldRune(r));
    }
    i += size;
  }
  return out;
}

}  // namespace qb
