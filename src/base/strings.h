// Text helpers with Go's semantics, where the program's rules were written against them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace qb {

// Decodes one UTF-8 rune at s[i]; `size` gets its byte length (1 for an invalid byte).
// An invalid sequence gives U+FFFD with size 1, as Go's utf8.DecodeRuneInString.
char32_t DecodeRune(std::string_view s, size_t i, size_t* size);
// Appends the UTF-8 encoding of `r` (U+FFFD for an invalid code point).
void AppendRune(std::string& out, char32_t r);
bool ValidUTF8(std::string_view s);
// Replaces every invalid UTF-8 sequence with U+FFFD, so JSON writers and terminals accept it.
std::string ToValidUTF8(std::string_view s);
// Number of runes (an invalid byte counts as one).
size_t RuneCount(std::string_view s);
// Go's unicode.IsSpace.
bool IsUnicodeSpace(char32_t r);
// Go's unicode.IsPrint, closely enough for quoting: letters, marks, numbers, punctuation,
// symbols and the ASCII blank; control, format, separator and private-use runes are not.
bool IsPrintRune(char32_t r);

// Go's strings.TrimSpace: trims Unicode white space (U+3000 and U+00A0 included).
std::string_view TrimSpace(std::string_view s);
std::string TrimSpaceCopy(std::string_view s);

// Go's strconv.Atoi / ParseInt(s, 10, 64): an optional sign, decimal digits only, no blanks;
// errors "strconv.Atoi: parsing \"x\": invalid syntax" / "... value out of range".
Result<int64_t> Atoi(std::string_view s);
Result<int64_t> ParseInt64(std::string_view s);
// The decimal number at the start of `text` (an optional minus sign first) and in `*length` how
// many bytes it took, or nullopt when `text` does not start with one.
std::optional<int64_t> LeadingNumber(std::string_view text, size_t* length);

// ASCII-only case mapping: for keys, codes and identifiers, never for user texts.
std::string ToLowerASCII(std::string_view s);
std::string ToUpperASCII(std::string_view s);
bool EqualFoldASCII(std::string_view a, std::string_view b);

bool HasPrefix(std::string_view s, std::string_view prefix);
bool HasSuffix(std::string_view s, std::string_view suffix);
// Go's strings.Split: "" gives {""}; an empty separator is not supported.
std::vector<std::string> Split(std::string_view s, std::string_view sep);
std::string JoinStrings(const std::vector<std::string>& parts, std::string_view sep);
// Replaces every occurrence of `from` (non-empty) with `to`.
std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to);
// At most `max_bytes` bytes of s, cut back to a whole rune, with "..." appended when cut.
std::string Truncate(std::string_view s, size_t max_bytes);

}  // namespace qb
