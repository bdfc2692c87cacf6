// The keys under which the cloud ids of planned folders are stored.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace qb::syncengine {

// The stored key of a planned folder: the planned key itself under the workspace root
// (`base_folder_id` 0), else "t<base>:" followed by it. The store keys folder mappings without
// the target folder, so the prefix keeps the folders made under different targets apart.
std::string FolderMappingKey(int64_t base_folder_id, std::string_view source_key);

// Reads a stored key back into (base folder id, planned key): a key that begins with "t", has
// a ":" after at least one further character and a base-10 64-bit integer between them gives
// that id and the rest; any other key gives (0, the whole key).
std::pair<int64_t, std::string> SplitFolderScope(std::string_view mapping_key);

}  // namespace qb::syncengine
