/*
 * Lets a later run recognise a folder whose add was recorded but whose mapping was not.
 * FolderAddKey and FolderAddValue form the record; UnrecordedFolder checks it against the stored
 * mappings and the listed nodes. The plus one in the value and the minus one on reading must stay
 * in step.
 */
#include "syncengine/folder_adds.h"

#include <algorithm>
#include <set>

namespace qb::syncengine {

namespace {
constexpr std::string_view kPrefix = "adding:";
}  // namespace

std::string FolderAddKey(std::string_view mapping_key) { return std::string(kPrefix) + std::string(mapping_key); }

bool IsFolderAddKey(std::string_view key) { return key.starts_with(kPrefix); }

int64_t FolderAddValue(int64_t known_max_id) { return std::max<int64_t>(known_max_id, 0) + 1; }

int64_t MaxFolderID(const std::vector<folioscribe::Folder>& nodes) {
  int64_t max_id = 0;
  for (const folioscribe::Folder& node : nodes) {
    if (node.IsFolder()) max_id = std::max(max_id, node.id);
  }
  return max_id;
}

std::optional<int64_t> UnrecordedFolder(const std::map<std::string, int64_t>& mappings, std::string_view mapping_key,
                                        const std::vector<folioscribe::Folder>& nodes, int64_t parent_id,
                                        const std::vector<std::string>& names) {
  auto add = mappings.find(FolderAddKey(mapping_key));
  if (add == mappings.end() || add->second < 1) return std::nullopt;
  // With 41 known, 42 was stored and gives 41 again. A mapping to 30 leaves the add open, while
  // one to 57 settles it.
  const int64_t known_max_id = add->second - 1;
  auto mapped = mappings.find(std::string(mapping_key));
  if (mapped != mappings.end() && mapped->second > known_max_id) return std::nullopt;  // the add was recorded
  std::set<int64_t> named;
  for (const auto& [key, id] : mappings) {
    // Add records hold an id plus one, so counting their 42 as mapped would hide a real folder 42.
    if (!IsFolderAddKey(key)) named.insert(id);
  }
  for (const folioscribe::Folder& node : nodes) {
    if (!node.IsFolder() || node.id <= known_max_id || node.pid != parent_id || named.contains(node.id)) continue;
    if (std::find(names.begin(), names.end(), node.name) != names.end()) return node.id;
  }
  return std::nullopt;
}

}  // namespace qb::syncengine
