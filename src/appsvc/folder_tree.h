// The cloud folder tree as the window lists it, and folder names as the cloud accepts them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "appsvc/state.h"
#include "folioscribe/types.h"

namespace qb::appsvc {

// T("工作空间根目录"): the name of the workspace root.
std::string RootFolderName();

// The rows of the folder tree, depth first: first the root (id 0, depth 0), then every folder
// node (type 0, id not 0) under its parent, siblings ordered by their sort value and then id. A
// folder whose parent is not a known folder hangs under the root. Folders the walk cannot reach
// (their parents form a cycle) follow at the top level, in the given order, without their
// children.
std::vector<FolderView> BuildFolderTree(const std::vector<folioscribe::Folder>& nodes);

// The path shown for `id`: the root's name for 0, the row's path, else T("未知目录（%d）").
std::string FolderPath(const std::vector<FolderView>& rows, int64_t id);
// True for 0 and for an id that a row has.
bool FolderExists(const std::vector<FolderView>& rows, int64_t id);

// Runs of white space become one blank, the ends are trimmed, and the name is cut to its first
// 64 characters (code points); nullopt when nothing is left.
std::optional<std::string> CleanFolderName(std::string_view name);

}  // namespace qb::appsvc
