#include "workbench/kit/line_break.h"

#include "base/strings.h"

namespace qb::workbench::kit {
namespace {

bool IsWide(char32_t c) {
  return (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0xFF00 && c <= 0xFFEF) || (c >= 0x20000 && c <= 0x3FFFF);
}

bool NoLineStart(char32_t c) {
  static constexpr std::u32string_view kClosing =
      U",.;:!?)]}%，。、；：？！）】》」』〉〕”’…·～ー々〆ゝゞヽヾ";
  return kClosing.find(c) != std::u32string_view::npos;
}

bool NoLineEnd(char32_t c) {
  static constexpr std::u32string_view kOpening = U"([{（【《「『〈〔“‘";
  return kOpening.find(c) != std::u32string_view::npos;
}

}  // namespace

std::vector<LineSpan> BreakLines(std::string_view text, float width, const std::function<float(char32_t)>& advance) {
  std::vector<LineSpan> lines;
  size_t start = 0;      // where the current line begins
  size_t candidate = 0;  // the last place the line may end (0: none yet)
  size_t resume = 0;     // where the next line begins after breaking at `candidate`
  float line_w = 0;
  float width_at_candidate = 0;
  char32_t prev = 0;
  auto trimmed_end = [&](size_t end) {
    while (end > start && text[end - 1] == ' ') --end;
    return end;
  };
  size_t i = 0;
  while (i < text.size()) {
    size_t n = 0;
    char32_t c = DecodeRune(text, i, &n);
    if (c == '\n') {
      lines.push_back({start, trimmed_end(i)});
      i += n;
      start = i;
      candidate = resume = 0;
      line_w = 0;
      prev = 0;
      continue;
    }
    // A break is allowed before this character after a blank, or between wide characters.
    bool allowed = i > start && !NoLineStart(c) && !NoLineEnd(prev) &&
                   (prev == ' ' || (c != ' ' && (IsWide(c) || IsWide(prev))));
    if (allowed) {
      candidate = i;
      resume = i;
      width_at_candidate = line_w;
    }
    float w = advance(c);
    if (c != ' ' && line_w + w > width && i > start) {
      if (candidate > start) {
        lines.push_back({start, trimmed_end(candidate)});
        start = resume;
        line_w -= width_at_candidate;
      } else {
        lines.push_back({start, i});
        start = i;
        line_w = 0;
      }
      candidate = resume = 0;
      // Blanks that open the new line are dropped.
      while (start < text.size() && text[start] == ' ') {
        line_w -= advance(' ');
        ++start;
      }
      if (line_w < 0) line_w = 0;
    }
    line_w += w;
    prev = c;
    i += n;
  }
  if (start < text.size() || lines.empty()) lines.push_back({start, trimmed_end(text.size())});
  return lines;
}

}  // namespace qb::workbench::kit
