/*
 * Flattens the cloud's folder nodes into display rows and answers lookups on them. BuildFolderTree
 * filters the nodes, groups them by parent, walks the groups from the root with an explicit stack,
 * and appends what the walk missed. FolderPath and FolderExists scan the finished rows and treat
 * id 0 as the root even when no row has it.
 */
#include "appsvc/folder_tree.h"

#include <algorithm>
#include <map>
#include <set>

#include "config/limits.h"
#include "i18n/i18n.h"

namespace qb::appsvc {

using i18n::T;
using i18n::Tf;

std::string RootFolderName() { return T("工作空间根目录"); }

std::vector<FolderView> BuildFolderTree(const std::vector<folioscribe::Folder>& nodes) {
  std::vector<const folioscribe::Folder*> kept;
  std::set<int64_t> ids;
  for (const folioscribe::Folder& node : nodes) {
    // The first node with a given id wins; a later duplicate is dropped, so an id yields one row.
    if (node.IsFolder() && node.id != 0 && ids.insert(node.id).second) kept.push_back(&node);
  }
  std::map<int64_t, std::vector<const folioscribe::Folder*>> children;
  for (const folioscribe::Folder* node : kept) {
    // A folder that names itself as parent passes this test, lands in its own group and is picked
    // up by the last loop.
    int64_t parent = node->pid != 0 && ids.contains(node->pid) ? node->pid : 0;
    children[parent].push_back(node);
  }
  for (auto& [parent, group] : children) {
    std::stable_sort(group.begin(), group.end(), [](const folioscribe::Folder* a, const folioscribe::Folder* b) {
      return a->sort != b->sort ? a->sort < b->sort : a->id < b->id;
    });
  }

  std::vector<FolderView> rows;
  rows.push_back(FolderView{0, RootFolderName(), 0, 0, RootFolderName()});
  std::set<int64_t> visited;
  // Depth first without recursion: a stack of (node, parent row index).
  struct Frame {
    const folioscribe::Folder* node;
    // An index stays valid while rows grows; a pointer or reference kept in the stack would not
    // survive a reallocation.
    size_t parent_row;
  };
  std::vector<Frame> stack;
  auto push_children = [&](int64_t parent_id, size_t parent_row) {
    auto it = children.find(parent_id);
    if (it == children.end()) return;
    // Pushed in reverse so that the smallest sibling is popped first.
    for (auto child = it->second.rbegin(); child != it->second.rend(); ++child) stack.push_back({*child, parent_row});
  };
  push_children(0, 0);
  while (!stack.empty()) {
    Frame frame = stack.back();
    stack.pop_back();
    if (!visited.insert(frame.node->id).second) continue;
    const FolderView parent = rows[frame.parent_row];
    // The root's name is left out of paths: B inside the top-level folder A reads "A / B" at depth
    // 2.
    FolderView row{frame.node->id, frame.node->name, parent.ID, parent.Depth + 1,
                   parent.Depth == 0 ? frame.node->name : parent.Path + " / " + frame.node->name};
    rows.push_back(std::move(row));
    push_children(frame.node->id, rows.size() - 1);
  }
  for (const folioscribe::Folder* node : kept) {
    if (visited.contains(node->id)) continue;
    rows.push_back(FolderView{node->id, node->name, 0, 1, node->name});
  }
  return rows;
}

std::string FolderPath(const std::vector<FolderView>& rows, int64_t id) {
  if (id == 0) return RootFolderName();
  for (const FolderView& row : rows) {
    if (row.ID == id) return row.Path;
  }
  return Tf("未知目录（%d）", id);
}

bool FolderExists(const std::vector<FolderView>& rows, int64_t id) {
  return id == 0 || std::any_of(rows.begin(), rows.end(), [&](const FolderView& row) { return row.ID == id; });
}

std::optional<std::string> CleanFolderName(std::string_view raw) { return config::CleanFolderName(raw); }

}  // namespace qb::appsvc
