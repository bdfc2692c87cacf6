/*
 * Builds date, number and hex text with plain arithmetic in a buffer inside the object. The number
 * and stamp functions all write through the one bounded append, which alone guards the capacity
 * and the final NUL.
 */
#include "quillbridge/signal_safe_text.h"

namespace qb::quillbridge {

CivilTime CivilFromUnixSeconds(int64_t seconds) {
  int64_t days = seconds / 86400;
  int64_t rest = seconds % 86400;
  // Division rounds towards zero, so times before 1970 need a step down: -1 gives day -1 and 86399
  // seconds, which is 1969-12-31 23:59:59.
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  // Days since the epoch to year, month and day, counting in 400-year eras from 0000-03-01.
  int64_t z = days + 719468;
  // Shifts a negative z so that the division rounds down, which keeps doe within 0..146096.
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  // For second 0, z is 719468, era 4, doe 135080, yoe 369, doy 306 and mp 10, which ends as
  // 1970-01-01.
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  CivilTime t;
  t.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  t.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // Years are counted from March here, so January and February belong to the next calendar year.
  t.year = yoe + era * 400 + (t.month <= 2 ? 1 : 0);
  t.hour = static_cast<int>(rest / 3600);
  t.minute = static_cast<int>(rest % 3600 / 60);
  t.second = static_cast<int>(rest % 60);
  return t;
}

void FixedText::Append(std::string_view text) {
  for (char c : text) {
    if (length_ >= kCapacity) break;
    buffer_[length_++] = c;
  }
  // The buffer has one byte beyond kCapacity, so this index is valid even when the text is full.
  buffer_[length_] = '\0';
}

void FixedText::AppendNumber(int64_t value, int width) {
  char digits[24];
  int n = 0;
  bool negative = value < 0;
  // Negated as unsigned, since the magnitude of the smallest int64_t does not fit in an int64_t.
  uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  do {
    digits[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0 && n < 20);
  while (n < width && n < 20) digits[n++] = '0';
  // The sign is not counted in the width: -5 with width 2 gives "-05".
  if (negative) Append("-");
  char out[24];
  for (int i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
  Append(std::string_view(out, static_cast<size_t>(n)));
}

// Fills out from its right end, so no reversal is needed: 0x1f leaves two digits starting at out +
// 14, and zero still gives "0x0".
void FixedText::AppendHex(uint64_t value) {
  static constexpr char kDigits[] = "0123456789abcdef";
  char out[16];
  int n = 0;
  do {
    out[15 - n] = kDigits[value & 0xf];
    value >>= 4;
    ++n;
  } while (value != 0 && n < 16);
  Append("0x");
  Append(std::string_view(out + 16 - n, static_cast<size_t>(n)));
}

void FixedText::AppendFileStamp(const CivilTime& t) {
  AppendNumber(t.year, 4);
  AppendNumber(t.month, 2);
  AppendNumber(t.day, 2);
  Append("-");
  AppendNumber(t.hour, 2);
  AppendNumber(t.minute, 2);
  AppendNumber(t.second, 2);
}

void FixedText::AppendDateTime(const CivilTime& t) {
  AppendNumber(t.year, 4);
  Append("-");
  AppendNumber(t.month, 2);
  Append("-");
  AppendNumber(t.day, 2);
  Append(" ");
  AppendNumber(t.hour, 2);
  Append(":");
  AppendNumber(t.minute, 2);
  Append(":");
  AppendNumber(t.second, 2);
}

void FixedText::Clear() {
  length_ = 0;
  buffer_[0] = '\0';
}

}  // namespace qb::quillbridge
