/*
 * Looks a code point up by binary search in a table of ranges, which must be sorted by `first` and
 * must not overlap.
 */
#include "base/unicode_format.h"

#include <algorithm>
#include <iterator>

namespace qb {
namespace {

struct FormatRun {
  char32_t first, last;
};

constexpr FormatRun kFormatRuns[] = {
#include "base/format_rune_table.inc"
};

}  // namespace

bool IsFormatRune(char32_t r) {
  if (r < 0xAD) return false;
  // Finds the first run that starts after r, so only the run before it can hold r.
  auto it = std::upper_bound(std::begin(kFormatRuns), std::end(kFormatRuns), r,
                             [](char32_t v, const FormatRun& run) { return v < run.first; });
  return it != std::begin(kFormatRuns) && r <= std::prev(it)->last;
}

}  // namespace qb
