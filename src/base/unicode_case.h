// Comparing user texts without regard to case, in every script that has case.
#pragma once

#include <string>
#include <string_view>

namespace qb {

// The code point's simple case folding: the lower-case form of Latin (with diacritics), Greek,
// Cyrillic, Armenian and the other cased scripts, with final sigma folded to sigma; a code point
// without case (CJK, digits) comes back unchanged.
char32_t FoldRune(char32_t r);
// `s` with every code point folded; bytes that are not valid UTF-8 are kept as they are. Two
// texts equal apart from case fold to the same text, so a search folds both sides.
std::string FoldCase(std::string_view s);

}  // namespace qb
