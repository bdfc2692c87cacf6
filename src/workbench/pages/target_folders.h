// The cloud folder tree of the current workspace as the window keeps it, and the chosen target
// folder of a sync (0: the workspace root). The cache is bound to one workspace; loads carry
// the generation taken when they started, and a result whose generation is no longer current
// (the cache was reset, or another load started) is dropped. The Model loads, resets and
// creates (target_loading.cpp); this is the tree the picker shows. UI thread only.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "appsvc/state.h"
#include "workbench/kit/ui.h"

namespace qb::workbench {

struct TargetFolders {
  std::vector<appsvc::FolderView> folders;  // the last list loaded: depth first, the root first
  int64_t id = 0;                           // the chosen target; 0 the workspace root
  int64_t spaceID = 0;                      // the workspace the cache belongs to; 0 not bound
  bool loaded = false;                      // `folders` holds a successful load
  bool loading = false;                     // a visible load runs
  bool refreshing = false;                  // a silent refresh runs
  uint64_t gen = 0;                         // a load result is applied only with this value
  bool refreshQueued = false;               // one more silent refresh follows the running load

  // The picker.
  bool pickerOpen = false;
  int64_t pendingID = 0;  // the folder picked in the picker; 0 the root
  std::string newName;    // the new-folder name field
  bool creating = false;  // a folder creation runs
  kit::ListState list;
  std::unordered_map<int64_t, bool> open;  // expanded folders (depth 1 and deeper)
  std::vector<appsvc::FolderView> rows;    // the rows the picker shows
  std::unordered_set<int64_t> branch;      // folders that are the parent of another
  bool rowsDirty = false;                  // `rows` are rebuilt before the picker is drawn next
  bool revealPending = false;              // once the list is there, show the pending folder

  // A sync may start: a list is loaded, or the target is the root.
  bool Ready() const { return loaded || id == 0; }
  // The target's path; "未知目录（%d）" for a folder not (yet) in the list.
  std::string Label() const;
  // The path a run records: only for a folder of a loaded list, else "".
  std::string LabelForTask() const;
  bool Has(int64_t folder_id) const;

  // The visible rows: the root and its children always, a deeper folder when its parent is
  // shown and open.
  void RebuildRows();
  void ToggleFolder(int64_t folder_id);
  // Opens every ancestor of the folder (not the folder itself), then rebuilds the rows.
  void ExpandPathTo(int64_t folder_id);
  // Everything the workspace brought, dropped; the target becomes the root. The picker's open
  // flag, its name field and a creation under way are left alone.
  void Reset();
};

}  // namespace qb::workbench
