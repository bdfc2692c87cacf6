// The target folder cache over the service: bound to the workspace of the cloud state, loaded
// on a background task one load at a time, reset when the workspace changes, and the picker's
// choice and new sub-folders.
#include "appsvc/folder_tree.h"
#include "appsvc/friendly_error.h"
#include "i18n/i18n.h"
#include "workbench/frame/busy_hold.h"
#include "workbench/frame/model.h"

namespace qb::workbench {

using i18n::T;

void Model::EnsureTargetFolders(const appsvc::State& st) {
  if (st.Phase != appsvc::app_phase::kReady) return;
  SyncTargetSpace(st.Cloud.WorkspaceID);
  // A failed load is not tried again every frame: the picker and the sync bar retry it.
  if (!target.loaded && !target.loading && targetErr.empty()) LoadTargetFolders();
}

void Model::SyncTargetSpace(int64_t workspace_id) {
  if (workspace_id == 0 || workspace_id == target.spaceID) return;
  if (target.spaceID != 0) ResetTargetCache();
  target.spaceID = workspace_id;
}

void Model::ResetTargetCache() {
  target.Reset();
  targetErr.clear();
  (void)svc.SaveTargetFolder(0);  // the in-memory target is the root whatever the store says
}

void Model::FetchTargetFolders(bool silent) {
  if (target.loading || target.refreshing) {
    target.refreshQueued = true;
    return;
  }
  if (silent) {
    target.refreshing = true;
  } else {
    target.loading = true;
    targetErr.clear();
  }
  const uint64_t gen = ++target.gen;
  Invalidate();
  tasks_.Start([svc = &svc, post = Poster(), gen, silent](std::stop_token stop) {
    StopContext ctx(stop);
    auto list = svc->ListCloudFolders(ctx.get());
    post([gen, silent, list = std::move(list)](Model& m) { m.ApplyTargetFolders(gen, silent, list); });
  });
}

void Model::ApplyTargetFolders(uint64_t gen, bool silent, Result<std::vector<appsvc::FolderView>> list) {
  if (gen != target.gen) return;  // the cache was reset, or another load started since
  target.loading = target.refreshing = false;
  if (list) {
    target.folders = std::move(*list);
    target.loaded = true;
    targetErr.clear();
    target.RebuildRows();
    if (target.id != 0 && !target.Has(target.id)) {
      // The stored target was deleted or belongs elsewhere: the root it is, silently.
      target.id = 0;
      (void)svc.SaveTargetFolder(0);
    }
    if (target.pendingID != 0 && !target.Has(target.pendingID)) target.pendingID = 0;
    if (target.revealPending) target.ExpandPathTo(target.pendingID);
  } else if (!silent) {
    targetErr = appsvc::FriendlyError(list.error());
    target.loaded = false;
    target.folders.clear();
    target.RebuildRows();
  }
  if (target.refreshQueued) {
    target.refreshQueued = false;
    FetchTargetFolders(true);
  }
  Invalidate();
}

void Model::OpenTargetPicker() {
  SyncTargetSpace(svc.Snapshot().Cloud.WorkspaceID);
  target.pendingID = target.id;
  target.ExpandPathTo(target.id);
  target.revealPending = true;
  target.newName.clear();
  targetNewErr.clear();
  target.pickerOpen = true;
  if (target.loaded || target.loading) {
    RefreshTargetFoldersSilently();
  } else {
    LoadTargetFolders();
  }
  Invalidate();
}

void Model::ApplyTarget() {
  target.id = target.pendingID;
  (void)svc.SaveTargetFolder(target.id);  // not reported: the in-memory target changes anyway
  target.pickerOpen = false;
  Invalidate();
}

void Model::CreateTargetFolder() {
  if (target.creating) return;
  std::optional<std::string> name = appsvc::CleanFolderName(target.newName);
  if (!name) {
    targetNewErr = T("请输入目录名称");
    return;
  }
  target.creating = true;
  targetNewErr.clear();
  Invalidate();
  tasks_.Start([svc = &svc, post = Poster(), name = std::move(*name), parent = target.pendingID](std::stop_token stop) {
    StopContext ctx(stop);
    auto created = svc->CreateCloudFolder(ctx.get(), name, parent);
    post([created = std::move(created)](Model& m) { m.ApplyTargetCreated(created); });
  });
}

void Model::ApplyTargetCreated(Result<int64_t> created) {
  target.creating = false;
  Invalidate();
  if (!created) {
    targetNewErr = appsvc::FriendlyError(created.error());
    return;
  }
  // Picked, opened and scrolled to once the refreshed list holds it; the target only on "确定".
  target.newName.clear();
  targetNewErr.clear();
  target.pendingID = *created;
  target.revealPending = true;
  RefreshTargetFoldersSilently();
}

}  // namespace qb::workbench
