// Language packs: JSON objects whose members are all texts, one table of key to text.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

#include "base/error.h"

namespace qb::i18n {

struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
using Table = std::unordered_map<std::string, std::string, TextHash, std::equal_to<>>;

// Parses a pack; fails when the text is not JSON, not an object, or has a member that is not
// a text. Invalid UTF-8 inside texts is replaced, not refused.
Result<Table> ParsePack(std::string_view bytes);

// The built-in pack of language `code`; a pack that does not parse or is empty stops the
// process with "i18n: built-in language pack <code> parse failed: ..." or "... is empty" on
// standard error (the packs are part of the program, so this is a build fault).
Table EmbeddedBundle(std::string_view code, std::string_view bytes);

// The bytes of the two packs built into the program.
std::string_view BuiltinPack(std::string_view code);

}  // namespace qb::i18n
