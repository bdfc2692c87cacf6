// Error helpers of the cloud client: answer texts cut to a size fit for logs, task records and
// the window.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace qb::folioscribe {

// Longest piece of a server's answer that an error text carries, in bytes.
inline constexpr size_t kMaxAnswerText = 512;

// `text` with invalid UTF-8 replaced, cut to kMaxAnswerText bytes on a character boundary
// ("..." appended when cut).
std::string CapAnswerText(std::string_view text);

// `err` itself when its text is short enough; otherwise an error with the capped text and
// `err` as its cause, so that `Is` and `As` still find what `err` holds.
Error CapError(const Error& err);

}  // namespace qb::folioscribe
