/*
 * Sorts an address into staying in the view, opening in the browser or being dropped.
 * JudgeNavigation reduces the address to its scheme, compares it with the view's own page, and
 * lets the navigation kind pick which of the two decides. Nothing is kept between calls.
 */
#include "workbench/platform/web_view_rules.h"

#include <string_view>

namespace qb::workbench::platform {
namespace {

// The scheme in lower case; empty when the text does not start with one.
std::string SchemeOf(std::string_view url) {
  size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return "";
  std::string scheme;
  for (char c : url.substr(0, colon)) {
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    // Digits, "+", "-" and "." count only after a first letter, and one bad character voids the
    // whole: "a+b:c" gives "a+b", "1a:c" gives "".
    if (!letter && !(other && !scheme.empty())) return "";
    scheme += static_cast<char>(letter && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  return scheme;
}

std::string_view WithoutFragment(std::string_view url) { return url.substr(0, url.find('#')); }

bool Web(const std::string& scheme) { return scheme == "http" || scheme == "https"; }

}  // namespace

NavigationVerdict JudgeNavigation(const std::string& page, NavigationKind kind, const std::string& url) {
  const std::string scheme = SchemeOf(url);
  const bool same_page = Web(scheme) && WithoutFragment(url) == WithoutFragment(page);
  switch (kind) {
    case NavigationKind::kLoaded:
      // Frames of the page may show blank, inline or generated documents of their own.
      if (Web(scheme) || scheme == "about" || scheme == "data" || scheme == "blob") return NavigationVerdict::kStay;
      return NavigationVerdict::kDrop;
    case NavigationKind::kFollowed:
    case NavigationKind::kMainDocument:
      if (same_page) return NavigationVerdict::kStay;
      return Web(scheme) ? NavigationVerdict::kBrowser : NavigationVerdict::kDrop;
    case NavigationKind::kNewWindow:
      return Web(scheme) ? NavigationVerdict::kBrowser : NavigationVerdict::kDrop;
  }
  return NavigationVerdict::kDrop;
}

}  // namespace qb::workbench::platform
