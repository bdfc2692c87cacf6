/*
 * Scales a byte count by 1024 until it is small enough or the units run out.
 */
#include "base/byte_text.h"

#include <algorithm>

#include "base/format.h"

namespace qb {

std::string BytesText(int64_t bytes) {
  if (bytes < 1024) return Sprintf("%d B", std::max<int64_t>(bytes, 0));
  static constexpr char kUnits[] = {'K', 'M', 'G', 'T'};
  double div = 1024;
  size_t unit = 0;
  // Whole division decides the unit, so 1048575 gives 1023, stays in KB and prints as "1024.0 KB".
  while (unit + 1 < sizeof(kUnits) && bytes / static_cast<int64_t>(div) >= 1024) {
    div *= 1024;
    ++unit;
  }
  return Sprintf("%.1f %cB", static_cast<double>(bytes) / div, kUnits[unit]);
}

}  // namespace qb
