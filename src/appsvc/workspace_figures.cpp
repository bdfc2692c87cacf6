/*
 * Moves the workspace part of a CloudState as one block, either copying it or resetting it to
 * defaults.
 */
#include "appsvc/workspace_figures.h"

namespace qb::appsvc {

void KeepWorkspaceFigures(CloudState& into, const CloudState& from) {
  into.WorkspaceID = from.WorkspaceID;
  into.Workspace = from.Workspace;
  into.LiteratureUsed = from.LiteratureUsed;
  into.LiteratureTotal = from.LiteratureTotal;
  into.StorageUsed = from.StorageUsed;
  into.StorageTotal = from.StorageTotal;
  into.QuotaKnown = from.QuotaKnown;
  into.QuotaUnlimited = from.QuotaUnlimited;
  into.QuotaErr = from.QuotaErr;
  into.Folders = from.Folders;
  into.SyncedItems = from.SyncedItems;
  into.PendingPostItems = from.PendingPostItems;
  into.Err = from.Err;
}

void ShowWorkspace(CloudState& cloud, int64_t id, std::string_view name) {
  if (id != cloud.WorkspaceID) {
    // Only the id is set, so the other copied fields fall back to their defaults.
    CloudState fresh;
    fresh.WorkspaceID = id;
    KeepWorkspaceFigures(cloud, fresh);
  }
  // Must follow the reset, which overwrites Workspace and would wipe the new name.
  if (!name.empty()) cloud.Workspace = std::string(name);
}

}  // namespace qb::appsvc
