// Breaking a paragraph into lines: between words at blanks, and between any two CJK
// characters, except that closing punctuation never starts a line and opening punctuation never
// ends one. A word wider than the line is broken between characters.
#pragma once

#include <functional>
#include <string_view>
#include <vector>

namespace qb::workbench::kit {

struct LineSpan {
  size_t begin, end;  // bytes of the text, trailing blanks and the line break excluded
  friend bool operator==(const LineSpan&, const LineSpan&) = default;
};

// The lines of `text` no wider than `width`, each character `advance(c)` wide.
std::vector<LineSpan> BreakLines(std::string_view text, float width, const std::function<float(char32_t)>& advance);

}  // namespace qb::workbench::kit
