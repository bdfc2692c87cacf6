// The workspace's cloud tree, read once per run: which folders and literatures exist, and
// which lie under the target folder.
#include <deque>

#include "syncengine/runner.h"

namespace qb::syncengine {

Result<> Engine::Runner::LoadCloudInventory(const Context& ctx) {
  if (inventory_.loaded) return {};
  // The read changes nothing, so a dropped connection is simply tried again.
  auto listed = RetryNetValue<std::vector<folioscribe::Folder>>(
      ctx, "folderList", [&] { return deps_.api->FolderList(ctx, deps_.workspace_id); });
  if (!listed) return Fail(Errorf("syncengine: fetch server directory failed: %w", listed.error()));

  CloudInventory inv;
  inv.loaded = true;
  inv.nodes = std::move(*listed);
  for (const folioscribe::Folder& node : inv.nodes) {
    if (node.IsFolder()) {
      inv.folder_parents[node.id] = node.pid;
      inv.folder_children[node.pid].push_back(node.id);
    } else if (node.id > 0) {
      inv.literatures[node.id] = node.pid;
      inv.literature_folders.insert(node.pid);
      inv.max_literature_id = std::max(inv.max_literature_id, node.id);
    }
  }
  if (inv.nodes.empty() && deps_.workspace_id <= 0) {
    // Nothing is known about an unnamed workspace: every mapping counts as alive.
    inv.available = false;
    inv.literatures.clear();
    inv.folder_parents.clear();
    inv.folder_children.clear();
    inv.literature_folders.clear();
  } else {
    inv.available = true;
    const int64_t target = deps_.target_folder_id;
    if (target != 0 && inv.folder_parents.contains(target)) {
      std::set<int64_t> below{target};
      std::deque<int64_t> queue{target};
      while (!queue.empty()) {
        int64_t at = queue.front();
        queue.pop_front();
        auto children = inv.folder_children.find(at);
        if (children == inv.folder_children.end()) continue;
        for (int64_t child : children->second) {
          if (below.insert(child).second) queue.push_back(child);
        }
      }
      inv.target_folders = std::move(below);
    }
  }
  inventory_ = std::move(inv);
  return {};
}

bool Engine::Runner::FolderAlive(int64_t id) const { return id > 0 && inventory_.folder_parents.contains(id); }

bool Engine::Runner::MappingAlive(int64_t literature_id) const {
  if (!inventory_.available) return true;
  if (literature_id <= 0) return false;
  auto it = inventory_.literatures.find(literature_id);
  if (it == inventory_.literatures.end()) return false;
  if (!inventory_.target_folders) return true;
  return it->second == 0 || inventory_.target_folders->contains(it->second);
}

}  // namespace qb::syncengine
