// The parts of the published cloud state that belong to one workspace: which one it is, its
// quota, its folder count, the local mapping counts of it, and the failure of reading it. They
// are shown under the workspace's name, so they change together with it.
#pragma once

#include "appsvc/state.h"

namespace qb::appsvc {

// Copies the workspace's parts of `from` into `into`; the account's parts of `into` stay.
void KeepWorkspaceFigures(CloudState& into, const CloudState& from);

// Makes `cloud` show workspace `id`, named `name` when that is not empty. Another workspace than
// the one shown keeps none of the figures read for that one (its name included): they are
// unknown until they are read again.
void ShowWorkspace(CloudState& cloud, int64_t id, std::string_view name);

}  // namespace qb::appsvc
