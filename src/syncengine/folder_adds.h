// Folder adds whose mapping was never written: the store failed after the cloud made the folder,
// or the process ended between the answer and the write.
//
// Before the engine adds a planned folder it records, beside the folder mappings, that an add
// for that mapping key is under way and the highest folder id known before it. Folder ids grow,
// so the add is settled as soon as the mapping names a folder above that id; nothing has to be
// cleared afterwards. Until then, a later run that needs the folder first looks for the one the
// add may have made: under the same parent, under a name the add could have used, above the
// known id, and named by no mapping. Only such a folder is adopted; a folder the user made
// earlier under the same name stays the user's.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "folioscribe/types.h"

namespace qb::syncengine {

// The key under which the add for `mapping_key` is recorded: "adding:" and the mapping key. It
// never equals a mapping key of a planned folder.
std::string FolderAddKey(std::string_view mapping_key);
// True for the keys FolderAddKey makes.
bool IsFolderAddKey(std::string_view key);

// The value recorded for an add made while `known_max_id` was the highest folder id known: the
// id plus one, so that it is above 0 like every stored folder id.
int64_t FolderAddValue(int64_t known_max_id);

// The highest id among the folder nodes of `nodes` (0 when there is none).
int64_t MaxFolderID(const std::vector<folioscribe::Folder>& nodes);

// The folder that an unsettled add for `mapping_key` left in the cloud, or nullopt: `mappings`
// (every stored folder mapping with the recorded adds) holds an add for the key, and no mapping
// of the key above its known id; the folder is one of `nodes`, lies under `parent_id`, is named
// one of `names`, has an id above the known id and is named by no mapping.
std::optional<int64_t> UnrecordedFolder(const std::map<std::string, int64_t>& mappings, std::string_view mapping_key,
                                        const std::vector<folioscribe::Folder>& nodes, int64_t parent_id,
                                        const std::vector<std::string>& names);

}  // namespace qb::syncengine
