/*
 * Rebuilds the text a client signed, computes its signature, and reads the Date header. The
 * signing functions work in sequence: the result of OssStringToSign goes into OssSignature with
 * the secret. ParseHttpDate stands apart and checks fixed columns, then field ranges, then the
 * calendar. Nothing here keeps state between calls.
 */
#include "fakecloud/oss_signature.h"

#include <array>
#include <ctime>
#include <map>

#include "base/crypto.h"
#include "base/strings.h"

namespace qb::fakecloud {

std::string OssStringToSign(const OssSignedParts& parts) {
  // The map supplies the sort by name. Names are lowered before insertion, so "X-Oss-A: 1" and
  // "x-oss-a: 2" meet in one entry and give "x-oss-a:1,2", values in arrival order.
  std::map<std::string, std::string> oss_headers;
  for (const auto& [name, value] : parts.headers) {
    std::string lower = ToLowerASCII(name);
    if (!HasPrefix(lower, "x-oss-")) continue;
    std::string trimmed(TrimSpace(value));
    auto [it, inserted] = oss_headers.emplace(lower, trimmed);
    if (!inserted) it->second += "," + trimmed;
  }
  // An absent value still leaves its newline, so the fields keep their places.
  std::string out = parts.verb + "\n" + parts.content_md5 + "\n" + parts.content_type + "\n" + parts.date + "\n";
  for (const auto& [name, value] : oss_headers) out += name + ":" + value + "\n";
  out += "/" + parts.bucket + "/" + parts.key;
  return out;
}

std::string OssSignature(std::string_view secret, std::string_view string_to_sign) {
  return Base64Encode(HmacSha1(secret, string_to_sign));
}

namespace {

int IndexOf(std::string_view word, const std::string_view* names, int n) {
  for (int i = 0; i < n; ++i) {
    if (names[i] == word) return i;
  }
  return -1;
}

// Callers pass two or four characters, so the int cannot overflow; signs and spaces are refused.
std::optional<int> Digits(std::string_view s) {
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

}  // namespace

std::optional<std::chrono::system_clock::time_point> ParseHttpDate(std::string_view text) {
  static constexpr std::array<std::string_view, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // "Sun, 06 Nov 1994 08:49:37 GMT"
  if (text.size() != 29 || text.substr(3, 2) != ", " || text[7] != ' ' || text[11] != ' ' || text[16] != ' ' ||
      text[19] != ':' || text[22] != ':' || text.substr(25) != " GMT") {
    return std::nullopt;
  }
  int wday = IndexOf(text.substr(0, 3), kDays.data(), 7);
  int month = IndexOf(text.substr(8, 3), kMonths.data(), 12);
  auto day = Digits(text.substr(5, 2));
  auto year = Digits(text.substr(12, 4));
  auto hour = Digits(text.substr(17, 2));
  auto minute = Digits(text.substr(20, 2));
  auto second = Digits(text.substr(23, 2));
  if (wday < 0 || month < 0 || !day || !year || !hour || !minute || !second) return std::nullopt;
  // Second 60 is let through for leap seconds and carried over by timegm: 08:49:60 becomes
  // 08:50:00, but 23:59:60 rolls into the next day and fails the check below.
  if (*day < 1 || *day > 31 || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
  std::tm tm{};
  // tm_year counts from 1900, so 1994 is stored as 94.
  tm.tm_year = *year - 1900;
  tm.tm_mon = month;
  tm.tm_mday = *day;
  tm.tm_hour = *hour;
  tm.tm_min = *minute;
  tm.tm_sec = *second;
  time_t t = timegm(&tm);
  // timegm normalises impossible dates (31 Feb); such a date, or a wrong weekday, is refused.
  if (tm.tm_mday != *day || tm.tm_mon != month || tm.tm_wday != wday) return std::nullopt;
  return std::chrono::system_clock::from_time_t(t);
}

}  // namespace qb::fakecloud
