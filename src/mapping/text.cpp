#include "mapping/text.h"

#include <re2/re2.h>

#include "base/strings.h"

namespace qb::mapping {

std::string CutRunes(std::string_view s, size_t n) {
  size_t i = 0;
  for (size_t count = 0; i < s.size() && count < n; ++count) {
    size_t size = 1;
    DecodeRune(s, i, &size);
    i += size;
  }
  return std::string(s.substr(0, i));
}

std::string LowerExtension(std::string_view file_name) {
  for (size_t i = file_name.size(); i > 0; --i) {
    char c = file_name[i - 1];
    if (c == '/') break;
    if (c == '.') return ToLowerASCII(file_name.substr(i - 1));
  }
  return "";
}

bool EqualFold(std::string_view a, std::string_view b) {
  if (a == b) return true;
  // Simple folding maps one code point to one, so texts of different lengths never match.
  if (RuneCount(a) != RuneCount(b)) return false;
  // RE2 folds case along the same orbits of Unicode's simple case folding; matching `b`
  // against `a` taken literally and case-insensitively is exactly the comparison wanted.
  RE2::Options options;
  options.set_literal(true);
  options.set_case_sensitive(false);
  options.set_log_errors(false);
  RE2 pattern(a, options);
  if (!pattern.ok()) return false;
  return RE2::FullMatch(b, pattern);
}

}  // namespace qb::mapping
