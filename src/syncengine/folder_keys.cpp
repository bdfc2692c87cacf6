/*
 * Builds and splits the stored keys that tie a planned folder to its base folder.
 */
#include "syncengine/folder_keys.h"

#include "base/format.h"
#include "base/strings.h"

namespace qb::syncengine {

std::string FolderMappingKey(int64_t base_folder_id, std::string_view source_key) {
  if (base_folder_id == 0) return std::string(source_key);
  return Sprintf("t%d:", base_folder_id) + std::string(source_key);
}

std::pair<int64_t, std::string> SplitFolderScope(std::string_view mapping_key) {
  if (mapping_key.starts_with('t')) {
    size_t colon = mapping_key.find(':');
    // The colon must leave room for a digit: "t12:abc" gives (12, "abc"), while "t:abc" and
    // "tax:abc" come back whole with 0.
    if (colon != std::string_view::npos && colon >= 2) {
      if (auto id = ParseInt64(mapping_key.substr(1, colon - 1))) {
        return {*id, std::string(mapping_key.substr(colon + 1))};
      }
    }
  }
  return {0, std::string(mapping_key)};
}

}  // namespace qb::syncengine
