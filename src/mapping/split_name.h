// Literature names for an item whose attachment files become separate literatures.
//
// Pure functions, callable from any thread. Lengths count Unicode code points; texts with
// invalid UTF-8 are repaired (each bad byte becomes U+FFFD) before they are measured.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qb::mapping {

// The name of the `i`-th (from 1) of `n` literatures made from one item titled `title`, the
// `i`-th carrying the file `file_name`. With `n` below 2 the title comes back unchanged.
// Otherwise the trimmed title gets a suffix telling the literatures apart: " (stem)", with the
// trimmed stem of the file name cut to 80 code points, when that stem is not empty and differs
// from the title ignoring case; else " [i/n]". An empty title with a non-empty stem gives the
// stem alone. The title is cut so that the whole name holds at most 200 code points.
std::string SplitLiteratureName(std::string_view title, std::string_view file_name, int64_t i, int64_t n);

// The last element of a path (trailing "/" dropped) without its last extension: "a.tar.gz"
// gives "a.tar", "dir/report.docx" "report". An element that is only an extension (".pdf") or
// has none comes back whole; an empty name gives "".
std::string FileNameStem(std::string_view file_name);

}  // namespace qb::mapping
