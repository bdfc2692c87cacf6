#include "mapping/folder_plan.h"

#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace qb::mapping {

namespace {

// Index of the first collection of each key: a parent link leads there.
using FirstOf = std::unordered_map<std::string_view, size_t>;

FirstOf IndexByKey(const std::vector<datasource::Collection>& collections) {
  FirstOf first;
  first.reserve(collections.size());
  for (size_t i = 0; i < collections.size(); ++i) first.emplace(collections[i].key, i);
  return first;
}

// Whether each collection is rooted: its parent chain reaches a collection without parent
// through known collections only, visiting none twice. Each first collection of a key is walked
// once (a walk stops at a collection already decided), so the whole costs one pass.
std::vector<bool> RootedCollections(const std::vector<datasource::Collection>& collections, const FirstOf& first) {
  enum class State : unsigned char { kUnknown, kWalking, kRooted, kLoose };
  std::vector<State> state(collections.size(), State::kUnknown);
  std::vector<size_t> path;
  auto decide = [&](size_t start) {
    path.clear();
    State result = State::kLoose;
    for (size_t at = start;;) {
      if (state[at] == State::kRooted || state[at] == State::kLoose) {
        result = state[at];
        break;
      }
      if (state[at] == State::kWalking) break;  // a cycle: loose
      state[at] = State::kWalking;
      path.push_back(at);
      const std::string& parent = collections[at].parent_key;
      if (parent.empty()) {
        result = State::kRooted;
        break;
      }
      auto it = first.find(parent);
      if (it == first.end()) break;  // an unknown parent: loose
      at = it->second;
    }
    for (size_t i : path) state[i] = result;
  };

  std::vector<bool> rooted(collections.size(), false);
  for (size_t i = 0; i < collections.size(); ++i) {
    const datasource::Collection& c = collections[i];
    if (first.at(c.key) == i) {
      if (state[i] == State::kUnknown) decide(i);
      rooted[i] = state[i] == State::kRooted;
      continue;
    }
    // A repeated key: its chain is its parent's, and must not lead back to its own key.
    if (c.parent_key.empty()) {
      rooted[i] = true;
      continue;
    }
    auto parent = first.find(c.parent_key);
    if (parent == first.end()) continue;
    if (state[parent->second] == State::kUnknown) decide(parent->second);
    if (state[parent->second] != State::kRooted) continue;
    bool passes_own_key = false;
    for (size_t at = parent->second;; at = first.at(collections[at].parent_key)) {
      if (collections[at].key == c.key) {
        passes_own_key = true;
        break;
      }
      if (collections[at].parent_key.empty()) break;
    }
    rooted[i] = !passes_own_key;
  }
  return rooted;
}

}  // namespace

std::vector<datasource::Collection> NeededCollections(const std::vector<datasource::Collection>& collections,
                                                      const std::optional<std::set<std::string>>& wanted) {
  if (!wanted) return collections;
  const FirstOf first = IndexByKey(collections);
  std::unordered_set<std::string_view> marked;
  for (const auto& key : *wanted) {
    std::string_view current = key;
    while (!current.empty() && !marked.contains(current)) {
      auto it = first.find(current);
      if (it == first.end()) break;
      const datasource::Collection& c = collections[it->second];
      marked.insert(c.key);
      current = c.parent_key;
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
  plan.reserve(collections.size() + 1);
  plan.push_back({std::string(kDefaultContainerKey), default_container_name, ""});

  const FirstOf first = IndexByKey(collections);
  const std::vector<bool> rooted = RootedCollections(collections, first);
  // The rooted collections under each parent key, in input order.
  std::unordered_map<std::string_view, std::vector<size_t>> children;
  for (size_t i = 0; i < collections.size(); ++i) {
    if (rooted[i] && !collections[i].parent_key.empty()) children[collections[i].parent_key].push_back(i);
  }

  // Depth first, parents before children, without recursion (a chain may be deep). A key is
  // planned once, at its first rooted collection reached.
  std::unordered_set<std::string_view> emitted;
  struct Level {
    const std::vector<size_t>* children;
    size_t next;
  };
  std::vector<Level> stack;
  auto enter = [&](size_t i) {
    const datasource::Collection& c = collections[i];
    if (!emitted.insert(c.key).second) return;
    plan.push_back({c.key, c.name, c.parent_key.empty() ? std::string(kDefaultContainerKey) : c.parent_key});
    auto kids = children.find(c.key);
    if (kids != children.end()) stack.push_back({&kids->second, 0});
  };
  for (size_t i = 0; i < collections.size(); ++i) {
    if (!rooted[i] || !collections[i].parent_key.empty()) continue;
    enter(i);
    while (!stack.empty()) {
      Level& level = stack.back();
      if (level.next == level.children->size()) {
        stack.pop_back();
        continue;
      }
      enter((*level.children)[level.next++]);
    }
  }
  for (size_t i = 0; i < collections.size(); ++i)
    if (!rooted[i] && emitted.insert(collections[i].key).second)
      plan.push_back({collections[i].key, collections[i].name, std::string(kDefaultContainerKey)});
  return plan;
}

}  // namespace qb::mapping
