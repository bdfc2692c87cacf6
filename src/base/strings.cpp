/*
 * Implements UTF-8 decoding and encoding, white space trimming, decimal parsing and plain text
 * helpers. The functions that walk runes rest on DecodeRune, which reports a size of at least 1,
 * so their loops move forward even over broken bytes. IsInvalidAt then tells a broken byte from a
 * real U+FFFD. The integer parsers share ParseDecimal and differ only in the name their errors
 * carry. Nothing here keeps state between calls.
 */
#include "base/strings.h"

#include <limits>

#include "base/unicode_format.h"

namespace qb {

// The lead byte fixes how many continuation bytes follow and the smallest value that length may
// encode. Every failure leaves the size at 1, so a caller skips one byte and tries again at the
// next. An index past the end also gives U+FFFD with size 1, so callers check the bound
// themselves.
char32_t DecodeRune(std::string_view s, size_t i, size_t* size) {
  constexpr char32_t kBad = 0xFFFD;
  *size = 1;
  if (i >= s.size()) return kBad;
  auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return b0;
  size_t need;
  char32_t r;
  char32_t min;
  // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1, r = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2, r = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3, r = b0 & 0x07, min = 0x10000;
  } else {
    return kBad;
  }
  // A sequence cut off by the end of the text is invalid: with E4 B8 alone, need is 2 and 0 + 2 >=
  // 2.
  if (i + need >= s.size()) return kBad;
  for (size_t k = 1; k <= need; ++k) {
    auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return kBad;
    // Each continuation byte adds six bits: E4 B8 AD goes 0x4, 0x138, 0x4E2D.
    r = (r << 6) | (b & 0x3F);
  }
  // Refuses what the lead byte alone can't rule out: E0 80 80 is an overlong 0, ED A0 80 is the
  // surrogate 0xD800, and F4 90 80 80 is 0x110000, past the last code point.
  if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return kBad;
  *size = need + 1;
  return r;
}

void AppendRune(std::string& out, char32_t r) {
  if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) r = 0xFFFD;
  if (r < 0x80) {
    out.push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (r >> 6)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (r >> 12)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (r >> 18)));
    out.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

namespace {
// True when the rune at s[i] decoded as U+FFFD because the bytes were invalid.
bool IsInvalidAt(std::string_view s, size_t i, char32_t r, size_t size) {
  // The size decides: a U+FFFD really present in the text takes three bytes, a broken byte counts
  // as one.
  return r == 0xFFFD && size == 1 && static_cast<unsigned char>(s[i]) >= 0x80;
}
}  // namespace

bool ValidUTF8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    size_t n;
    char32_t r = DecodeRune(s, i, &n);
    if (IsInvalidAt(s, i, r, n)) return false;
    i += n;
  }
  return true;
}

std::string ToValidUTF8(std::string_view s) {
  if (ValidUTF8(s)) return std::string(s);
  std::string out;
  out.reserve(s.size() + 8);
  for (size_t i = 0; i < s.size();) {
    size_t n;
    char32_t r = DecodeRune(s, i, &n);
    if (IsInvalidAt(s, i, r, n)) {
      // One replacement per broken byte, so a cut-off E4 B8 becomes two U+FFFD.
      out += "\xEF\xBF\xBD";
    } else {
      out.append(s.substr(i, n));
    }
    i += n;
  }
  return out;
}

size_t RuneCount(std::string_view s) {
  size_t count = 0;
  for (size_t i = 0; i < s.size(); ++count) {
    size_t n;
    DecodeRune(s, i, &n);
    i += n;
  }
  return count;
}

bool IsUnicodeSpace(char32_t r) {
  switch (r) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F:
    case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

bool IsPrintRune(char32_t r) {
  if (r < 0x20 || r == 0x7F) return false;
  if (r < 0x7F) return true;
  if (r >= 0x80 && r <= 0xA0) return false;  // C1 controls and no-break space
  if (IsFormatRune(r)) return false;  // invisible format characters, the soft hyphen included
  if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return false;
  if (r == 0x1680 || (r >= 0x2000 && r <= 0x200F) || (r >= 0x2028 && r <= 0x202F) ||
      (r >= 0x205F && r <= 0x206F) || r == 0x3000 || r == 0xFEFF || (r >= 0xFFF9 && r <= 0xFFFB))
    return false;
  if ((r >= 0xE000 && r <= 0xF8FF) || r >= 0xF0000) return false;  // private use
  if (r == 0xFFFE || r == 0xFFFF) return false;
  if (r >= 0xE0000 && r <= 0xE007F) return false;  // tags
  // Whatever no test above excludes counts as printable, unassigned code points included.
  return true;
}

// The result is a view into the same bytes, so it must not outlive them. An invalid byte stops the
// trimming on either side and is kept.
std::string_view TrimSpace(std::string_view s) {
  size_t start = 0;
  while (start < s.size()) {
    size_t n;
    char32_t r = DecodeRune(s, start, &n);
    if (IsInvalidAt(s, start, r, n) || !IsUnicodeSpace(r)) break;
    start += n;
  }
  size_t end = s.size();
  while (end > start) {
    // Step back to the start of the last rune.
    size_t begin = end - 1;
    // Skips back over at most three continuation bytes, as a rune has at most four bytes.
    while (begin > start && (static_cast<unsigned char>(s[begin]) & 0xC0) == 0x80 &&
           end - begin < 4)
      --begin;
    size_t n;
    char32_t r = DecodeRune(s, begin, &n);
    // The rune must end exactly at `end`. In a blank followed by a stray 0x80, the step back lands
    // on the blank, whose size 1 doesn't reach the end, so both bytes stay.
    if (begin + n != end || IsInvalidAt(s, begin, r, n) || !IsUnicodeSpace(r)) break;
    end = begin;
  }
  return s.substr(start, end - start);
}

std::string TrimSpaceCopy(std::string_view s) { return std::string(TrimSpace(s)); }

namespace {
Result<int64_t> ParseDecimal(std::string_view fn, std::string_view s) {
  auto syntax = [&] { return Errorf("strconv.%s: parsing %q: invalid syntax", fn, s); };
  auto range = [&] { return Errorf("strconv.%s: parsing %q: value out of range", fn, s); };
  if (s.empty()) return Fail(syntax());
  size_t i = 0;
  bool negative = false;
  if (s[0] == '+' || s[0] == '-') {
    negative = s[0] == '-';
    i = 1;
    if (s.size() == 1) return Fail(syntax());
  }
  uint64_t value = 0;
  // The largest magnitude allowed: 2^63 for a negative number, 2^63 - 1 otherwise.
  const uint64_t limit =
      negative ? uint64_t(std::numeric_limits<int64_t>::max()) + 1 : uint64_t(std::numeric_limits<int64_t>::max());
  bool overflow = false;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c < '0' || c > '9') return Fail(syntax());
    // Scanning goes on after an overflow so that a later non-digit is still reported as a syntax
    // error, not a range error.
    if (overflow) continue;
    uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, so the value never passes the limit. After 922337203685477580 a
    // positive number may take the digit 7 but not 8, for which the quotient is
    // 922337203685477579.
    if (value > (limit - digit) / 10) {
      overflow = true;
      continue;
    }
    value = value * 10 + digit;
  }
  if (overflow) return Fail(range());
  // A magnitude of 2^63 has no positive int64_t to negate, so the minimum is returned directly.
  if (negative) return value == uint64_t(std::numeric_limits<int64_t>::max()) + 1
                           ? std::numeric_limits<int64_t>::min()
                           : -static_cast<int64_t>(value);
  return static_cast<int64_t>(value);
}
}  // namespace

Result<int64_t> Atoi(std::string_view s) { return ParseDecimal("Atoi", s); }
Result<int64_t> ParseInt64(std::string_view s) { return ParseDecimal("ParseInt", s); }

// "-12ab" gives -12 with length 3. A lone "-", a leading "+" and a number too large for 64 bits
// give nullopt, and then `*length` is not written.
std::optional<int64_t> LeadingNumber(std::string_view text, size_t* length) {
  size_t n = text.starts_with('-') ? 1 : 0;
  while (n < text.size() && text[n] >= '0' && text[n] <= '9') ++n;
  auto value = ParseInt64(text.substr(0, n));
  if (!value) return std::nullopt;
  *length = n;
  return *value;
}

std::string ToLowerASCII(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string ToUpperASCII(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

bool EqualFoldASCII(std::string_view a, std::string_view b) {
  // ASCII folding never changes a length, so texts of different sizes can't match.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool HasPrefix(std::string_view s, std::string_view prefix) { return s.starts_with(prefix); }
bool HasSuffix(std::string_view s, std::string_view suffix) { return s.ends_with(suffix); }

std::vector<std::string> Split(std::string_view s, std::string_view sep) {
  std::vector<std::string> out;
  // An empty separator would be found at the same place forever, so the whole text becomes the
  // only part.
  if (sep.empty()) {
    out.emplace_back(s);
    return out;
  }
  size_t start = 0;
  while (true) {
    size_t pos = s.find(sep, start);
    if (pos == std::string_view::npos) {
      // The rest is added even when empty: "a,b," gives "a", "b" and "".
      out.emplace_back(s.substr(start));
      return out;
    }
    out.emplace_back(s.substr(start, pos - start));
    start = pos + sep.size();
  }
}

std::string JoinStrings(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to) {
  // An empty `from` would match without moving on, and the loop would not end.
  if (from.empty()) return std::string(s);
  std::string out;
  size_t start = 0;
  while (true) {
    size_t pos = s.find(from, start);
    if (pos == std::string_view::npos) break;
    out.append(s.substr(start, pos - start));
    out.append(to);
    // The search goes on behind the match, so inserted text is not searched again: "aaa" with "aa"
    // replaced by "b" gives "ba".
    start = pos + from.size();
  }
  out.append(s.substr(start));
  return out;
}

std::string Truncate(std::string_view s, size_t max_bytes) {
  if (s.size() <= max_bytes) return std::string(s);
  // s[cut] is the first byte dropped; while it is a continuation byte, the cut would split a rune.
  // The dots come on top of the limit, so the result can be max_bytes + 3 long.
  size_t cut = max_bytes;
  while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
  std::string out(s.substr(0, cut));
  out += "...";
  return out;
}

}  // namespace qb
