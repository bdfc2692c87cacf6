/*
 * Fills placeholders by turning the values into pairs of literal placeholder and replacement text,
 * then running one shared scan over the text. Both entry points differ only in how they name the
 * placeholders, by map key or by argument index.
 */
#include "i18n/render.h"

#include <utility>
#include <vector>

namespace qb::i18n {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// One left-to-right pass: at each "{" the first pair whose placeholder starts there wins.
std::string ReplaceOnce(std::string_view text, const Pairs& pairs) {
  if (pairs.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    size_t open = text.find('{', i);
    if (open == std::string_view::npos) break;
    out.append(text.substr(i, open - i));
    const std::pair<std::string, std::string>* hit = nullptr;
    for (const auto& pair : pairs) {
      if (text.substr(open).starts_with(pair.first)) {
        hit = &pair;
        break;
      }
    }
    if (hit) {
      out.append(hit->second);
      // Continuing behind the placeholder keeps inserted text out of the scan: "{0} {1}" with
      // "{1}" and "5" gives "{1} 5".
      i = open + hit->first.size();
    } else {
      out.push_back('{');
      // Only the brace is passed over, since a placeholder may start right behind it: "{{0}" with
      // 7 gives "{7".
      i = open + 1;
    }
  }
  if (i < text.size()) out.append(text.substr(i));
  return out;
}

}  // namespace

std::string RenderNamed(std::string_view text, const Vars& vars) {
  Pairs pairs;
  pairs.reserve(vars.size());
  for (const auto& [name, value] : vars) pairs.emplace_back("{" + name + "}", value.Text());
  return ReplaceOnce(text, pairs);
}

std::string RenderPositional(std::string_view text, std::span<const Arg> args) {
  Pairs pairs;
  pairs.reserve(args.size());
  // The closing brace is part of the match, so "{1}" cannot match the start of "{10}".
  for (size_t i = 0; i < args.size(); ++i) pairs.emplace_back("{" + std::to_string(i) + "}", args[i].Text());
  return ReplaceOnce(text, pairs);
}

}  // namespace qb::i18n
