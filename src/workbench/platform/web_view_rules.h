// Where the embedded view may go: its own page and what that page loads stay in the view; an
// address the user follows elsewhere, or a new window, goes to the user's browser; local files
// and other schemes go nowhere.
#pragma once

#include <string>

namespace qb::workbench::platform {

enum class NavigationKind {
  kFollowed,      // a link clicked or a form sent, in any frame
  kLoaded,        // a frame's load the page started itself (a frame of the slider, a script)
  kNewWindow,     // a new window asked for
  kMainDocument,  // the main frame's document arriving
};

enum class NavigationVerdict {
  kStay,     // load it in the view
  kBrowser,  // open it in the user's browser instead
  kDrop,     // neither
};

// The verdict on `url` for a view opened on `page`.
NavigationVerdict JudgeNavigation(const std::string& page, NavigationKind kind, const std::string& url);

}  // namespace qb::workbench::platform
