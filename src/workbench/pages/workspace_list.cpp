/*
 * Answers questions about the loaded list by searching it for an id; Usable and CurrentName both
 * build on Find, so an unlisted id is unusable and has only a fallback name.
 */
#include "workbench/pages/workspace_list.h"

#include <algorithm>

#include "i18n/i18n.h"

namespace qb::workbench {

using i18n::T;

const appsvc::WorkspaceView* WorkspacePicker::Find(int64_t id) const {
  auto it = std::find_if(workspaces.begin(), workspaces.end(), [&](const appsvc::WorkspaceView& w) { return w.ID == id; });
  // Points into workspaces: not to be kept across a reload or Reset.
  return it == workspaces.end() ? nullptr : &*it;
}

bool WorkspacePicker::Usable(int64_t id) const {
  const appsvc::WorkspaceView* w = Find(id);
  return w && !w->Disbanded;
}

std::string WorkspacePicker::CurrentName(const std::string& cloud_name) const {
  if (const appsvc::WorkspaceView* w = Find(selectedID)) return w->Name;
  return cloud_name.empty() ? T("未知工作空间") : cloud_name;
}

void WorkspacePicker::Reset() {
  workspaces.clear();
  selectedID = pendingID = switching = 0;
  loading = false;
  // Raised, not zeroed: a load begun under 4 no longer matches 5 and ApplyWorkspaces drops it.
  ++gen;
  err.clear();
}

std::string WorkspaceTypeText(bool personal) { return personal ? T("个人空间") : T("团队空间"); }

}  // namespace qb::workbench
