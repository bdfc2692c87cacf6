/*
 * Builds distinguishable names for literatures split from one item, preferring the file's stem and
 * using the position when the stem says nothing new. The suffix is settled first and the title is
 * shortened to fit around it.
 */
#include "mapping/split_name.h"

#include "base/files.h"
#include "base/format.h"
#include "base/strings.h"
#include "mapping/text.h"

namespace qb::mapping {
namespace {

constexpr size_t kNameRunes = 200;
constexpr size_t kStemRunes = 80;

}  // namespace

std::string FileNameStem(std::string_view file_name) {
  if (file_name.empty()) return "";
  std::string element = BaseName(file_name);
  size_t dot = element.rfind('.');
  // BaseName leaves no "/" in the element, so its last dot starts the extension.
  if (dot == std::string::npos || dot == 0) return element;
  return element.substr(0, dot);
}

std::string SplitLiteratureName(std::string_view title, std::string_view file_name, int64_t i, int64_t n) {
  // Returns before any repair, trimming or cutting, so a single literature can exceed the length
  // limit.
  if (n < 2) return std::string(title);
  std::string trimmed_title = TrimSpaceCopy(ToValidUTF8(title));
  std::string stem = CutRunes(TrimSpaceCopy(FileNameStem(ToValidUTF8(file_name))), kStemRunes);

  std::string suffix;
  if (!stem.empty()) {
    if (trimmed_title.empty()) return stem;
    // Title "Report" with "report.pdf" leaves the suffix empty and ends as "Report [1/2]".
    if (!EqualFold(stem, trimmed_title)) suffix = " (" + stem + ")";
  }
  if (suffix.empty()) suffix = Sprintf(" [%d/%d]", i, n);

  // Signed, so an overlong suffix gives a negative room instead of wrapping. " [2/3]" takes 6 and
  // leaves 194; an 80-point stem takes 83 and leaves 117.
  const int64_t room = static_cast<int64_t>(kNameRunes) - static_cast<int64_t>(RuneCount(suffix));
  if (static_cast<int64_t>(RuneCount(trimmed_title)) > room) {
    if (room <= 0) return CutRunes(suffix, kNameRunes);
    trimmed_title = CutRunes(trimmed_title, static_cast<size_t>(room));
  }
  return trimmed_title + suffix;
}

}  // namespace qb::mapping
