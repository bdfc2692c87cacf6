// Zotero's profile preferences ("prefs.js"): the data directory a profile names.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qb::datasource::zotero {

// Files larger than this are read only up to it.
inline constexpr size_t kMaxPrefsBytes = 8 * 1024 * 1024;

// One `user_pref("name", value);` line (surrounding blanks allowed, the ";" optional). Gives
// false when `line` is not such a line; `value` is the raw value text, without the blanks
// around it.
bool MatchUserPref(std::string_view line, std::string& name, std::string& value);

// The text of a preference value written as a double-quoted string literal, escapes resolved
// (\n, \t, \\, \", \xHH, \uHHHH, \UHHHHHHHH, octal \NNN ...). A literal with an invalid escape
// gives the text between its quotes with every doubled backslash folded into one. A value that
// is not enclosed in double quotes (after trimming blanks) gives nothing.
std::optional<std::string> UnquoteJSString(std::string_view value);

// The data directory that the preferences file at `path` names through
// "extensions.zotero.dataDir" (the last such line wins, trimmed), or nothing when none is
// named, the named one is empty, "extensions.zotero.useDataDir" is false, or the file cannot be
// read.
std::optional<std::string> ReadPrefsDataDir(const std::string& path);

}  // namespace qb::datasource::zotero
