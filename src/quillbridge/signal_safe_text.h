// Text building for code that runs inside a signal handler: no allocation, no locks, no
// locale, only fixed buffers and arithmetic.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qb::quillbridge {

// A calendar time broken down from seconds since 1970-01-01 00:00:00 (proleptic Gregorian).
struct CivilTime {
  int64_t year = 1970;
  int month = 1;  // 1..12
  int day = 1;    // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
};

CivilTime CivilFromUnixSeconds(int64_t seconds);

// Appends to a fixed buffer; what does not fit is dropped. Always NUL-terminated.
class FixedText {
 public:
  static constexpr size_t kCapacity = 4096;

  void Append(std::string_view text);
  // `value` in decimal, padded with zeros to at least `width` digits.
  void AppendNumber(int64_t value, int width = 1);
  // `value` as "0x" and lower-case hex digits.
  void AppendHex(uint64_t value);
  // "20261217-121006": eight date digits, a hyphen, six time digits.
  void AppendFileStamp(const CivilTime& t);
  // "2026-12-17 12:10:06".
  void AppendDateTime(const CivilTime& t);

  const char* c_str() const { return buffer_; }
  std::string_view view() const { return {buffer_, length_}; }
  void Clear();

 private:
  char buffer_[kCapacity + 1] = {};
  size_t length_ = 0;
};

}  // namespace qb::quillbridge
