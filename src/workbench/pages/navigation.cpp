/*
 * Maps sidebar entries to routes and start-up work, and picks the account's names, without
 * touching the window. Navigate returns its decision as a value, so the caller has to carry out
 * the flags it sets.
 */
#include "workbench/pages/navigation.h"

#include "workbench/kit/display_texts.h"

namespace qb::workbench {

NavStep Navigate(NavEntry entry, const NavFacts& facts) {
  switch (entry) {
    case NavEntry::kOverview:
      return {.route = std::string(route::kOverview), .refresh_env = true};
    case NavEntry::kSync:
      // Tested before the scan flags, so a click during a run starts no scan.
      if (kit::IsActiveRunStatus(facts.run_status)) return {.route = std::string(route::kRun)};
      // With no library loaded, a scan or refresh already going on still holds back a second read.
      return {.route = std::string(route::kPrepare),
              .scan = !facts.library_loaded && !facts.scanning && !facts.refreshing};
    case NavEntry::kHistory:
      return {.route = std::string(route::kHistory), .load_history = true};
    case NavEntry::kSettings:
      return {.route = std::string(route::kSettings), .load_settings = true};
  }
  return {.route = std::string(route::kOverview)};
}

bool NavActive(NavEntry entry, std::string_view r) {
  switch (entry) {
    case NavEntry::kOverview: return r == route::kOverview;
    // Both pages of a sync light the same entry, as Navigate may lead to either.
    case NavEntry::kSync: return r == route::kPrepare || r == route::kRun;
    case NavEntry::kHistory: return r == route::kHistory;
    case NavEntry::kSettings: return r == route::kSettings;
  }
  return false;
}

std::string DisplayName(const appsvc::State& st) {
  // The order is the preference: the first name that is not empty wins.
  for (const std::string* name : {&st.Cloud.Nickname, &st.Cloud.Account, &st.Username}) {
    if (!name->empty()) return *name;
  }
  return kit::EmptyDash("");
}

std::string AccountText(const appsvc::State& st) {
  return kit::EmptyDash(!st.Cloud.Account.empty() ? st.Cloud.Account : st.Username);
}

}  // namespace qb::workbench
