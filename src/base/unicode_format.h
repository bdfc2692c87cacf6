// Unicode's format characters: invisible code points that steer how the text around them is
// shown (direction marks and isolates, zero-width spaces and joiners, the byte order mark,
// tag characters, and the like).
#pragma once

namespace qb {

// Whether `r` has the general category Cf (format) in the Unicode version the table was
// generated from (see format_rune_table.py).
bool IsFormatRune(char32_t r);

}  // namespace qb
