/*
 * Keeps the folder tree as a flat list and derives the picker's rows from it. A toggle only marks
 * the rows as outdated, while expanding a path and resetting rebuild them at once.
 */
#include "workbench/pages/target_folders.h"

#include <algorithm>

#include "appsvc/folder_tree.h"

namespace qb::workbench {

std::string TargetFolders::Label() const { return appsvc::FolderPath(folders, id); }

std::string TargetFolders::LabelForTask() const { return id != 0 && loaded ? appsvc::FolderPath(folders, id) : std::string(); }

bool TargetFolders::Has(int64_t folder_id) const {
  return std::any_of(folders.begin(), folders.end(), [&](const appsvc::FolderView& f) { return f.ID == folder_id; });
}

void TargetFolders::RebuildRows() {
  branch.clear();
  for (const auto& f : folders) branch.insert(f.ParentID);
  rows.clear();
  std::unordered_set<int64_t> hidden;
  for (const auto& f : folders) {
    // One pass is enough because parents come before their children: a closed folder enters
    // `hidden`, and a skipped one hands that on to its own children.
    if (f.Depth > 0 && hidden.contains(f.ParentID)) {
      hidden.insert(f.ID);
      continue;
    }
    rows.push_back(f);
    if (f.Depth > 0) {
      auto it = open.find(f.ID);
      if (it == open.end() || !it->second) hidden.insert(f.ID);
    }
  }
  rowsDirty = false;
}

void TargetFolders::ToggleFolder(int64_t folder_id) {
  // A missing entry means closed, so erasing closes an open folder, and when nothing was erased
  // the folder opens.
  if (open.erase(folder_id) == 0) open[folder_id] = true;
  rowsDirty = true;
}

void TargetFolders::ExpandPathTo(int64_t folder_id) {
  std::unordered_map<int64_t, const appsvc::FolderView*> by_id;
  for (const auto& f : folders) by_id.try_emplace(f.ID, &f);
  auto it = by_id.find(folder_id);
  // The step limit ends the walk should parent links form a loop.
  for (size_t steps = 0; it != by_id.end() && it->second->Depth > 1 && steps < folders.size(); ++steps) {
    open[it->second->ParentID] = true;
    it = by_id.find(it->second->ParentID);
  }
  RebuildRows();
}

void TargetFolders::Reset() {
  ++gen;
  folders.clear();
  open = {};
  RebuildRows();
  id = pendingID = 0;
  loaded = loading = refreshing = revealPending = refreshQueued = false;
  spaceID = 0;
}

}  // namespace qb::workbench
