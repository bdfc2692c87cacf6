// The workspace picker over the service: loading the list, following a switch made on another
// client, picking, confirming and switching.
#include "appsvc/friendly_error.h"
#include "i18n/i18n.h"
#include "workbench/frame/busy_hold.h"
#include "workbench/frame/model.h"

namespace qb::workbench {

using i18n::T;
using i18n::Tf;

void Model::OpenWorkspacePicker() {
  ws.open = true;
  ws.pendingID = ws.selectedID;
  LoadWorkspaces(true);
  Invalidate();
}

void Model::LoadWorkspaces(bool silent) {
  if (ws.loading) return;
  ws.loading = true;
  ws.err.clear();
  Invalidate();
  tasks_.Start([svc = &svc, post = Poster(), silent, gen = ws.gen](std::stop_token stop) {
    StopContext ctx(stop);
    auto list = svc->ListWorkspaces(ctx.get());
    post([gen, silent, list = std::move(list)](Model& m) { m.ApplyWorkspaces(gen, silent, list); });
  });
}

void Model::ApplyWorkspaces(uint64_t gen, bool silent, Result<appsvc::WorkspaceList> list) {
  // Read before a switch: its selection says nothing about the workspace now.
  if (gen != ws.gen) return;
  ws.loading = false;
  Invalidate();
  if (!list) {
    // A silent reload that fails leaves the list on screen as it was.
    if (!silent || ws.workspaces.empty()) ws.err = appsvc::FriendlyError(list.error());
    return;
  }
  ws.workspaces = std::move(list->Items);
  ws.selectedID = list->SelectedID;
  ws.err.clear();
  if (FollowServerWorkspace(svc.Snapshot().Cloud.WorkspaceID, ws.selectedID)) {
    ws.pendingID = ws.selectedID;
    ReadAccount([](Model& m) {
      std::string name = m.svc.Snapshot().Cloud.Workspace;
      m.svc.SetNotice(appsvc::Sentence([name] {
                        return Tf("当前工作空间已被其他端切换，已跟随为：%s", name.empty() ? T("未知工作空间") : name);
                      }),
                      false);
      m.LoadHistory();
    });
    return;
  }
  if (ws.pendingID <= 0 || !ws.Usable(ws.pendingID)) ws.pendingID = ws.selectedID;
}

bool Model::FollowServerWorkspace(int64_t local_id, int64_t server_id) {
  if (server_id <= 0 || local_id <= 0 || server_id == local_id) return false;
  ResetTargetCache();
  ResetHistoryCache();
  return true;
}

void Model::PickWorkspace(int64_t id) {
  if (ws.switching != 0 || id <= 0 || !ws.Usable(id)) return;
  ws.pendingID = id;
  Invalidate();
}

void Model::ConfirmWorkspaceSwitch() {
  if (ws.switching != 0 || ws.pendingID <= 0 || !ws.Usable(ws.pendingID)) return;
  if (ws.pendingID == ws.selectedID) {
    CancelWorkspacePicker();
    return;
  }
  // The service refuses a switch during a run; the button says so and stays disabled.
  if (appsvc::IsActive(svc.Snapshot().Run.Status)) return;
  SwitchWorkspace(ws.pendingID);
}

void Model::SwitchWorkspace(int64_t id) {
  if (ws.switching != 0) return;
  if (id == ws.selectedID) {
    CancelWorkspacePicker();
    return;
  }
  const appsvc::WorkspaceView* row = ws.Find(id);
  if (row && row->Disbanded) return;
  std::string name = row ? row->Name : std::string();
  ws.err.clear();
  ws.switching = id;
  // A load under way answers for the workspace before the switch.
  ++ws.gen;
  ws.loading = false;
  Invalidate();
  tasks_.Start([svc = &svc, post = Poster(), id, name](std::stop_token stop) {
    StopContext ctx(stop);
    auto switched = svc->SwitchWorkspace(ctx.get(), id, name);
    std::optional<Error> err;
    if (!switched) err = switched.error();
    post([id, name, err](Model& m) { m.ApplyWorkspaceSwitch(id, name, err); });
  });
}

void Model::ApplyWorkspaceSwitch(int64_t id, const std::string& name, const std::optional<Error>& err) {
  ws.switching = 0;
  Invalidate();
  if (err) {
    ws.err = appsvc::FriendlyError(err);  // the picker stays open with its error row
    return;
  }
  // Loads begun while the switch ran may have read the server before it took the switch.
  ++ws.gen;
  ws.loading = false;
  ws.selectedID = id;
  ws.pendingID = 0;
  ws.open = false;
  ResetTargetCache();
  target.spaceID = id;
  ResetHistoryCache();
  svc.SetNotice(appsvc::Sentence([name] { return Tf("已切换到工作空间：%s", name); }), false);
  // The service follows the new workspace at once in its local records; its quota and folders
  // show as loading until they are read.
  LoadHistory();
  ReadAccount({});
}

void Model::ResetWorkspaceCache() { ws.Reset(); }

void Model::CancelWorkspacePicker() {
  ws.open = false;
  ws.pendingID = 0;
  Invalidate();
}

}  // namespace qb::workbench
