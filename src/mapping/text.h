// Text rules shared by the mapping functions. Lengths count Unicode code points.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qb::mapping {

// The first `n` code points of `s` (all of it when shorter). An invalid UTF-8 byte counts as
// one code point and is kept as it is; callers repair texts first where that matters.
std::string CutRunes(std::string_view s, size_t n);

// The extension of a file name: the part from the last "." after the last "/", lower-cased;
// "" when there is no such dot. Only ASCII letters are lowered: every extension the rules
// compare with is ASCII, and no other letter lowers into one.
std::string LowerExtension(std::string_view file_name);

// True when `a` and `b` are equal under simple Unicode case folding (each code point may stand
// for any other of its folding orbit, so "K", "k" and the Kelvin sign are equal). Both must be
// valid UTF-8.
bool EqualFold(std::string_view a, std::string_view b);

}  // namespace qb::mapping
