#include "mapping/folder_plan.h"

#include <functional>
#include <map>

namespace qb::mapping {

std::vector<datasource::Collection> NeededCollections(const std::vector<datasource::Collection>& collections,
                                                      const std::optional<std::set<std::string>>& wanted) {
  if (!wanted) return collections;
  std::map<std::string, const datasource::Collection*> by_key;
  for (const auto& c : collections) by_key.emplace(c.key, &c);
  std::set<std::string> marked;
  for (const auto& key : *wanted) {
    std::string current = key;
    while (!current.empty() && !marked.contains(current)) {
      auto it = by_key.find(current);
      if (it == by_key.end()) break;
      marked.insert(current);
      current = it->second->parent_key;
    }
  }
  std::vector<datasource::Collection> out;
  for (const auto& c : collections)
    if (marked.contains(c.key)) out.push_back(c);
  return out;
}

std::vector<FolderNode> BuildFolderPlan(const std::vector<datasource::Collection>& collections,
                                        const std::string& default_container_name) {
  std::vector<FolderNode> plan;
  plan.push_back({std::string(kDefaultContainerKey), default_container_name, ""});

  std::map<std::string, const datasource::Collection*> by_key;
  for (const auto& c : collections) by_key.emplace(c.key, &c);

  // Rooted: the parent chain reaches a collection without parent through known collections only,
  // visiting none twice.
  auto rooted = [&](const datasource::Collection& c) {
    std::set<std::string> seen;
    const datasource::Collection* at = &c;
    while (true) {
      if (!seen.insert(at->key).second) return false;
      if (at->parent_key.empty()) return true;
      auto it = by_key.find(at->parent_key);
      if (it == by_key.end()) return false;
      at = it->second;
    }
  };
  std::vector<bool> is_rooted;
  is_rooted.reserve(collections.size());
  for (const auto& c : collections) is_rooted.push_back(rooted(c));

  std::set<std::string> emitted;
  std::function<void(size_t)> emit = [&](size_t i) {
    const auto& c = collections[i];
    if (!emitted.insert(c.key).second) return;
    plan.push_back({c.key, c.name, c.parent_key.empty() ? std::string(kDefaultContainerKey) : c.parent_key});
    for (size_t j = 0; j < collections.size(); ++j)
      if (is_rooted[j] && collections[j].parent_key == c.key) emit(j);
  };
  for (size_t i = 0; i < collections.size(); ++i)
    if (is_rooted[i] && collections[i].parent_key.empty()) emit(i);
  for (size_t i = 0; i < collections.size(); ++i)
    if (!is_rooted[i] && !emitted.contains(collections[i].key)) {
      emitted.insert(collections[i].key);
      plan.push_back({collections[i].key, collections[i].name, std::string(kDefaultContainerKey)});
    }
  return plan;
}

}  // namespace qb::mapping
