/*
 * Decodes a text to code points, blanks or drops those that draw nothing, puts right-to-left runs
 * in display order with FriBidi, and encodes the result again. The exported conversions share one
 * routine and differ in two switches: whether line breaks become blanks, and whether runs are
 * reordered. A scan that builds nothing runs first, so plain text costs one pass, and a false
 * result tells the caller to draw its own input.
 */
#include "workbench/kit/visual_text.h"

#include <fribidi.h>

#include <vector>

#include "base/strings.h"

namespace qb::workbench::kit {
namespace {

// Unicode's default-ignorable code points: drawn as nothing, whatever the font.
bool IsIgnorable(char32_t c) {
  return c == 0x00AD || c == 0x034F || c == 0x061C || (c >= 0x115F && c <= 0x1160) || (c >= 0x17B4 && c <= 0x17B5) ||
         (c >= 0x180B && c <= 0x180F) || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2060 && c <= 0x206F) || c == 0x3164 || (c >= 0xFE00 && c <= 0xFE0F) || c == 0xFEFF || c == 0xFFA0 ||
         (c >= 0xFFF0 && c <= 0xFFF8) || (c >= 0x1BCA0 && c <= 0x1BCA3) || (c >= 0x1D173 && c <= 0x1D17A) ||
         (c >= 0xE0000 && c <= 0xE0FFF);
}

// The blocks of the right-to-left scripts (Hebrew, Arabic, Syriac, Thaana, N'Ko and the rest):
// a text with none of them needs no reordering.
bool IsRightToLeft(char32_t c) {
  return (c >= 0x0590 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFF) ||
         (c >= 0x10800 && c <= 0x10FFF) || (c >= 0x1E800 && c <= 0x1EFFF);
}

// U+2028 and U+2029 count as controls too, so they become blanks even in a paragraph, where just
// '\n' and '\r' survive as breaks.
bool IsControl(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029; }

// Whether `text` draws other than it stands. Most texts do not: this pass decides without
// copying anything.
bool NeedsChange(std::string_view text, bool one_line, bool reorder) {
  for (size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b >= 0x20 && b < 0x7F) {  // printable ASCII
      ++i;
      continue;
    }
    size_t n = 0;
    char32_t c = DecodeRune(text, i, &n);
    i += n;
    if (c == '\n' && !one_line) continue;
    // U+FFFD decoded from a single byte marks malformed input; one that really stands in the text
    // takes three bytes and needs no change.
    if ((c == 0xFFFD && n == 1) || IsControl(c) || IsIgnorable(c) || (reorder && IsRightToLeft(c))) return true;
  }
  return false;
}

bool Visual(std::string_view text, bool one_line, bool reorder, std::string* out) {
  if (!NeedsChange(text, one_line, reorder)) return false;

  std::vector<FriBidiChar> chars;
  chars.reserve(text.size());
  bool right_to_left = false, ignorable = false;
  for (size_t i = 0; i < text.size();) {
    size_t n = 0;
    char32_t c = DecodeRune(text, i, &n);
    i += n;
    if (c == '\r') {
      // For a one-line text, "a\r\nb" thus becomes "a b", with one blank and not two.
      if (i < text.size() && text[i] == '\n') continue;  // "\r\n" is one line break
      c = '\n';
    }
    if (c == '\n' && !one_line) {
      chars.push_back(c);
      continue;
    }
    if (IsControl(c)) c = ' ';
    // Ignorable characters stay in `chars` until the reordering is done: direction marks and
    // joiners among them steer FriBidi's ordering and letter shaping.
    if (IsIgnorable(c)) {
      ignorable = true;
    } else if (reorder && IsRightToLeft(c)) {
      right_to_left = true;
    }
    chars.push_back(c);
  }
  if (right_to_left) {
    std::vector<FriBidiChar> visual(chars.size());
    FriBidiParType base = FRIBIDI_PAR_ON;  // the direction of the first strong character
    // Zero means that FriBidi failed; the text then goes out in logical order.
    if (fribidi_log2vis(chars.data(), static_cast<FriBidiStrIndex>(chars.size()), &base, visual.data(), nullptr, nullptr,
                        nullptr) != 0) {
      chars.swap(visual);
    }
  }
  out->clear();
  out->reserve(text.size());
  for (FriBidiChar c : chars) {
    if (ignorable && IsIgnorable(c)) continue;
    AppendRune(*out, c);
  }
  return true;
}

}  // namespace

bool VisualLine(std::string_view text, std::string* out) { return Visual(text, true, true, out); }

bool CleanLine(std::string_view text, std::string* out) { return Visual(text, true, false, out); }

bool VisualParagraph(std::string_view text, std::string* out) { return Visual(text, false, false, out); }

bool ReadsRightToLeft(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    size_t n = 0;
    const FriBidiCharType type = fribidi_get_bidi_type(DecodeRune(text, i, &n));
    i += n;
    // Digits, blanks and punctuation have no strong direction and are passed over: "12 abc" gives
    // false at the 'a', and a text of digits alone gives false at the end.
    if (FRIBIDI_IS_STRONG(type) != 0) return FRIBIDI_IS_RTL(type) != 0;
  }
  return false;
}

std::string VisualLineCopy(std::string_view text) {
  std::string out;
  if (!VisualLine(text, &out)) out.assign(text);
  return out;
}

}  // namespace qb::workbench::kit
