/*
 * Brings a model to the preparation page with its data in place. The fake service gets its ready
 * state and session first; then the route, the scanned library and the target folders are handed
 * straight to the model.
 */
#include "prepare_world.h"

#include "appsvc/folder_tree.h"
#include "i18n/i18n.h"

namespace qb::workbench::testing {

std::vector<appsvc::FolderView> SampleFolders() {
  // The list is flat: `pid` names the parent's id, and entries without one are the top folders.
  return appsvc::BuildFolderTree({
      {.id = 11, .name = "课题组资料", .sort = 1},
      {.id = 12, .name = "2024 组会", .pid = 11, .sort = 1},
      {.id = 13, .name = "第三章 研究方法", .pid = 12, .sort = 1},
      {.id = 14, .name = "实验记录", .pid = 13, .sort = 1},
      {.id = 21, .name = "文献库", .sort = 2},
      {.id = 22, .name = "来自 Zotero", .pid = 21, .sort = 1},
      {.id = 31, .name = "跨学科合作项目 · 信息检索与知识组织方向的长期共享资料归档", .sort = 3},
  });
}

PrepareWorld::PrepareWorld(std::shared_ptr<const appsvc::LibraryView> view, std::vector<appsvc::FolderView> folders,
                           int64_t workspace)
    : m({.svc = &svc, .disp = disp, .tasks = &tasks}) {
  svc.state.Phase = "ready";
  svc.state.Cloud.WorkspaceID = workspace;
  svc.state.Cloud.Workspace = "我的文献库";
  svc.has_session = true;
  m.route = "prepare";
  m.ApplyScan(std::move(view), std::nullopt);
  m.target.spaceID = workspace;
  // The raised generation is stored and also passed on, so the folders carry the target's current
  // number.
  const uint64_t gen = ++m.target.gen;
  m.ApplyTargetFolders(gen, false, std::move(folders));
}

void PrepareWorld::Draw(kit::Ui& ui) { m.Page(ui); }

}  // namespace qb::workbench::testing
