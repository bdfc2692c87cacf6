// Which cloud folders a run needs, in which order and under which parent: the library's
// collections nested as in the library, inside one default container for the library.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "datasource/canonical.h"

namespace qb::mapping {

// The key of the default container, the folder that holds the library's top-level collections
// and every item that is in no synced collection.
inline constexpr std::string_view kDefaultContainerKey = "__default__";

// One planned folder. `parent_key` is the parent's `source_key`: kDefaultContainerKey for a
// top-level collection, "" for the default container itself.
struct FolderNode {
  std::string source_key;
  std::string name;
  std::string parent_key;

  bool operator==(const FolderNode&) const = default;
};

// The wanted collections and all their ancestors, in input order; every collection when
// `wanted` is absent. Unknown keys and cycles end an ancestor walk.
std::vector<datasource::Collection> NeededCollections(const std::vector<datasource::Collection>& collections,
                                                      const std::optional<std::set<std::string>>& wanted);

// The default container first, then every collection whose parent chain reaches the top
// (depth first, parents before children, siblings in input order), then every collection with a
// missing parent or in a cycle, flat under the default container.
std::vector<FolderNode> BuildFolderPlan(const std::vector<datasource::Collection>& collections,
                                        const std::string& default_container_name);

}  // namespace qb::mapping
