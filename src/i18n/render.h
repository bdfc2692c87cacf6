// Filling the placeholders of a translated text.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "i18n/i18n.h"

namespace qb::i18n {

// Replaces "{name}" by the text form of vars[name] for every entry, in one pass from left to
// right: replaced text is not scanned again and placeholders without a value stay as they are.
// An empty map replaces nothing.
std::string RenderNamed(std::string_view text, const Vars& vars);
// The same with "{0}", "{1}", ... for the arguments in order.
std::string RenderPositional(std::string_view text, std::span<const Arg> args);

}  // namespace qb::i18n
