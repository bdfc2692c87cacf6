#include "config/limits.h"

#include <array>
#include <utility>

#include "base/format.h"
#include "base/strings.h"

namespace qb::config {
namespace {

constexpr int64_t kNoMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kOneHourMS = 3'600'000;
constexpr int64_t kOneTebibyteInMB = 1'048'576;

// Lower bounds are left open where normalisation replaces anything too small with a default;
// upper bounds keep every value meaningful and every computation with it (milliseconds to a
// deadline, megabytes to bytes, a count to an int) from overflowing. The retry count takes the
// settings form's bound.
constexpr std::array<std::pair<std::string_view, IntBounds>, 9> kIntegerBounds = {{
    {"server.http_timeout_ms", {kNoMin, kOneHourMS}},
    {"oss.multipart_threshold_mb", {kNoMin, kOneTebibyteInMB}},
    {"captcha.timeout_ms", {kNoMin, kOneHourMS}},
    {"storage.busy_timeout_ms", {kNoMin, kOneHourMS}},
    {"sync.max_attachment_mb", {kNoMin, kOneTebibyteInMB}},  // 0 or less: no limit
    {"sync.upload_concurrency", {}},                      // normalised into 1 to 4
    {"sync.batch_size", {}},                              // normalised into 1 to 100
    {"sync.max_retries", {kNoMin, 10}},
    {"log.max_files", {kNoMin, 1000}},
}};

}  // namespace

TextFault CheckText(std::string_view text) {
  if (text.size() > kMaxTextBytes) return TextFault::kTooLong;
  if (!ValidUTF8(text)) return TextFault::kNotUTF8;
  if (text.find('\0') != std::string_view::npos) return TextFault::kNUL;
  return TextFault::kNone;
}

std::string TextFaultPhrase(TextFault fault) {
  switch (fault) {
    case TextFault::kNone: return "";
    case TextFault::kNotUTF8: return "is not UTF-8 text";
    case TextFault::kNUL: return "holds a NUL character";
    case TextFault::kTooLong: return Sprintf("is longer than %d bytes", kMaxTextBytes);
  }
  return "";
}

std::optional<IntBounds> IntegerBounds(std::string_view key) {
  for (const auto& [name, bounds] : kIntegerBounds) {
    if (name == key) return bounds;
  }
  return std::nullopt;
}

std::string OutOfRangePhrase(int64_t value, IntBounds bounds) {
  if (bounds.min == kNoMin) return Sprintf("%d is out of range (at most %d)", value, bounds.max);
  return Sprintf("%d is out of range (%d to %d)", value, bounds.min, bounds.max);
}

std::optional<std::string> CleanFolderName(std::string_view raw) {
  const std::string name = ToValidUTF8(raw);
  std::string cleaned;
  bool blank = false;
  for (size_t i = 0; i < name.size();) {
    size_t size = 1;
    char32_t r = DecodeRune(name, i, &size);
    if (IsUnicodeSpace(r)) {
      blank = !cleaned.empty();
    } else {
      if (blank) cleaned += ' ';
      blank = false;
      cleaned.append(name, i, size);
    }
    i += size;
  }
  if (cleaned.empty()) return std::nullopt;
  size_t end = 0;
  for (size_t runes = 0; end < cleaned.size() && runes < kMaxFolderNameRunes; ++runes) {
    size_t size = 1;
    DecodeRune(cleaned, end, &size);
    end += size;
  }
  cleaned.resize(end);
  return cleaned;
}

}  // namespace qb::config
