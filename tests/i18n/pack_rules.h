// The rules a language pack file of the program keeps, for the pack check.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace qb::i18n::check {

using Entries = std::vector<std::pair<std::string, std::string>>;

// Reads a pack in the fixed layout: a line "{", one entry a line (two blanks, the key in double
// quotes, ": ", the text in double quotes, a comma after every entry but the last), a line "}"
// and a final line feed; only the escapes \" and \\ are allowed. Gives the entries in file
// order, or an error naming the first line that breaks the layout.
Result<Entries> ReadPackLayout(std::string_view bytes);

// The "{name}" placeholders of a text, in order.
std::vector<std::string> Placeholders(std::string_view text);
// The Go formatting verbs of a text ("%d", "%-5s", "%%" ...), in order.
std::vector<std::string> Verbs(std::string_view text);

// True for a dotted key: a group word and a name joined by full stops ("ds.zotero.locked").
bool IsDottedKey(std::string_view key);

}  // namespace qb::i18n::check
