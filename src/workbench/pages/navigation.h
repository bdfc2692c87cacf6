// The sidebar's rules, without drawing: where each entry leads and what it starts, which entry
// is highlighted, and the names the account area shows.
#pragma once

#include <string>
#include <string_view>

#include "appsvc/state.h"

namespace qb::workbench {

namespace route {
inline constexpr std::string_view kOverview = "overview";
inline constexpr std::string_view kPrepare = "prepare";
inline constexpr std::string_view kRun = "run";
inline constexpr std::string_view kHistory = "history";
inline constexpr std::string_view kSettings = "settings";
}  // namespace route

enum class NavEntry { kOverview, kSync, kHistory, kSettings };

// What the window knows when an entry is clicked.
struct NavFacts {
  std::string_view run_status;  // of the frame's snapshot
  bool library_loaded = false;  // a library view exists
  bool scanning = false;
  bool refreshing = false;
};

// What a click on an entry does.
struct NavStep {
  std::string route;
  bool refresh_env = false;   // a refresh of the environment and the account, without a scan
  bool scan = false;
  bool load_history = false;  // the list of tasks, leaving an open detail
  bool load_settings = false; // the form from the configuration, the save message cleared
  friend bool operator==(const NavStep&, const NavStep&) = default;
};

// "同步" leads to the run while one is under way, else to the preparation page, which scans
// when no library view exists and nothing is reading the library.
NavStep Navigate(NavEntry entry, const NavFacts& facts);

// Whether the entry is highlighted for `route`; a route that is none of the five highlights none.
bool NavActive(NavEntry entry, std::string_view route);

// The cloud nickname, else the cloud account, else the signed-in user name, else "—".
std::string DisplayName(const appsvc::State& st);
// The cloud account, else the signed-in user name, else "—".
std::string AccountText(const appsvc::State& st);

}  // namespace qb::workbench
