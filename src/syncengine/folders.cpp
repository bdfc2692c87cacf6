// Cloud folders: the library's container and its collections under the target folder, reused
// across runs through the folder mappings, created again when they were deleted in the cloud.
#include <functional>
#include <optional>
#include <set>

#include "base/format.h"
#include "base/strings.h"
#include "syncengine/errors.h"
#include "syncengine/folder_adds.h"
#include "syncengine/runner.h"
#include "mapping/add_document.h"
#include "mapping/folder_plan.h"
#include "syncengine/scope.h"

namespace qb::syncengine {

namespace {

// A folder add answered with an id that cannot be a folder.
struct InvalidFolderID {
  int64_t id = 0;
};

// A folder of `nodes` under `parent_id` named one of `names` (the later names first) that no
// stored mapping names, that is not among `taken` and that `accept` takes.
std::optional<int64_t> UnclaimedFolderNamed(const std::vector<folioscribe::Folder>& nodes,
                                            const std::map<std::string, int64_t>& mappings, int64_t parent_id,
                                            const std::vector<std::string>& names, const std::set<int64_t>& taken,
                                            const std::function<bool(int64_t)>& accept) {
  std::set<int64_t> named;
  for (const auto& [key, id] : mappings) {
    if (!IsFolderAddKey(key)) named.insert(id);
  }
  for (auto name = names.rbegin(); name != names.rend(); ++name) {
    for (const folioscribe::Folder& node : nodes) {
      if (!node.IsFolder() || node.id <= 0 || node.pid != parent_id || node.name != *name) continue;
      if (named.contains(node.id) || taken.contains(node.id) || !accept(node.id)) continue;
      return node.id;
    }
  }
  return std::nullopt;
}

}  // namespace

std::string Engine::Runner::DefaultFolderName() const {
  return ReplaceAll(deps_.default_folder_name, "{source}", deps_.source_name);
}

Result<int64_t> Engine::Runner::AddFolder(const Context& ctx, const std::string& name, int64_t parent_id) {
  // A folder that appears under the parent with this name, unknown before, was made by an add
  // whose answer was lost.
  auto appeared = [&]() -> Result<std::optional<int64_t>> {
    auto listed = deps_.api->FolderList(ctx, deps_.workspace_id);
    if (!listed) return Fail(listed.error());
    for (const folioscribe::Folder& node : *listed) {
      if (!node.IsFolder() || node.id <= 0 || node.name != name || node.pid != parent_id) continue;
      if (inventory_.folder_parents.contains(node.id) || run_folders_.contains(node.id)) continue;
      return std::optional<int64_t>(node.id);
    }
    return std::optional<int64_t>();
  };

  int64_t id = 0;
  bool look_first = false;  // the last add's outcome is unknown and the list could not be read
  auto adopt = [&](int64_t found) {
    id = found;
    Log().Info("folder add outcome unknown, adopted the folder it created",
               {{"name", name}, {"parentId", parent_id}, {"folderId", found}});
  };
  auto r = Retry(ctx, "folderAdd", [&]() -> Result<> {
    if (look_first) {
      auto found = appeared();
      if (!found) return Fail(Errorf("syncengine: read folder list after uncertain add failed: %w", found.error()));
      look_first = false;
      if (*found) {
        adopt(**found);
        return {};
      }
    }
    auto added = deps_.api->FolderAdd(ctx, deps_.workspace_id, name, parent_id);
    if (added && added->id > 0) {
      id = added->id;
      return {};
    }
    Error err = added ? Error::Typed(InvalidFolderID{added->id},
                                     Sprintf("syncengine: folder add returned invalid id %d", added->id))
                      : added.error();
    if (!added && !WriteOutcomeUnknown(err)) return Fail(err);
    auto found = appeared();
    if (!found) {
      look_first = true;
      return Fail(err);
    }
    if (*found) {
      adopt(**found);
      return {};
    }
    return Fail(err);
  });
  if (!r) return Fail(r.error());
  run_folders_.insert(id);
  return id;
}

std::optional<Engine::Runner::TargetHistory> Engine::Runner::TargetFolderHistory(
    int64_t target_id, const std::vector<datasource::Collection>& collections,
    const std::map<std::string, int64_t>& mappings) const {
  // std::map iterates its keys in ascending byte order.
  const std::string* key = nullptr;
  for (const auto& [k, id] : mappings) {
    if (id == target_id && !IsFolderAddKey(k)) {
      key = &k;
      break;
    }
  }
  if (key == nullptr) return std::nullopt;
  auto [base, source_key] = SplitFolderScope(*key);
  TargetHistory history{*key, source_key, "", base};
  if (source_key == mapping::kDefaultContainerKey) {
    history.name = DefaultFolderName();
    return history;
  }
  const datasource::Collection* collection = nullptr;
  for (const auto& c : collections) {
    if (c.key == source_key) {
      collection = &c;
      break;
    }
  }
  if (collection == nullptr) return std::nullopt;
  history.name = collection->name;
  std::string parent_key = collection->parent_key.empty() ? std::string(mapping::kDefaultContainerKey) : collection->parent_key;
  if (auto it = mappings.find(FolderMappingKey(base, parent_key)); it != mappings.end()) {
    history.parent_id = it->second;
  }
  return history;
}

Result<int64_t> Engine::Runner::ResolveTargetFolder(const Context& ctx,
                                                    const std::vector<datasource::Collection>& collections,
                                                    const std::map<std::string, int64_t>& mappings) {
  const int64_t target = deps_.target_folder_id;
  if (target == 0) return 0;
  if (auto r = LoadCloudInventory(ctx); !r) return Fail(r.error());
  if (!inventory_.available || FolderAlive(target)) return target;

  auto history = TargetFolderHistory(target, collections, mappings);
  if (!history) {
    Log().Warn("syncengine: target folder deleted in cloud without local history, fall back to workspace root",
               {{"targetFolderID", target}});
    deps_.target_folder_id = 0;
    return 0;
  }
  int64_t parent = history->parent_id;
  if (parent != 0 && !FolderAlive(parent)) {
    Log().Warn("syncengine: parent of the deleted target folder is gone too, rebuild under workspace root",
               {{"targetFolderID", target}, {"parentFolderID", parent}});
    parent = 0;
  }
  if (history->source_key == mapping::kDefaultContainerKey) {
    Log().Info("syncengine: target folder is the default container deleted in cloud, rebuild it under its recorded parent",
               {{"oldTargetFolderID", target}, {"parentFolderID", parent}});
    deps_.target_folder_id = parent;
    return parent;
  }
  auto rebuilt = AddFolder(ctx, history->name, parent);
  if (!rebuilt) {
    if (const auto* invalid = rebuilt.error().As<InvalidFolderID>()) {
      return Fail(Errorf("syncengine: rebuild target folder %s returned invalid id %d", history->name, invalid->id));
    }
    return Fail(Errorf("syncengine: rebuild target folder %s failed: %w", history->name, rebuilt.error()));
  }
  Log().Info("syncengine: rebuilt target folder deleted in cloud",
             {{"oldTargetFolderID", target}, {"newTargetFolderID", *rebuilt}, {"name", history->name}});
  deps_.target_folder_id = *rebuilt;
  if (auto r = deps_.store->SetFolderMapping(Scope(), history->mapping_key, *rebuilt, storage::Durability::kFlushed);
      !r) {
    return Fail(r.error());
  }
  return *rebuilt;
}

Result<int64_t> Engine::Runner::AdoptOrAddFolder(const Context& ctx, std::map<std::string, int64_t>& mappings,
                                                 const std::string& mapping_key, int64_t parent_id,
                                                 const std::vector<std::string>& names,
                                                 const std::set<std::string, std::less<>>& sibling_names,
                                                 const std::function<bool(int64_t)>& adopt_named,
                                                 bool* adopted_by_name) {
  if (auto found = UnrecordedFolder(mappings, mapping_key, inventory_.nodes, parent_id, names)) {
    Log().Info("adopted the folder of an earlier add whose mapping was never written",
               {{"key", mapping_key}, {"parentId", parent_id}, {"folderId", *found}});
    run_folders_.insert(*found);
    return *found;
  }
  if (adopt_named && !mappings.contains(FolderAddKey(mapping_key))) {
    if (auto found = UnclaimedFolderNamed(inventory_.nodes, mappings, parent_id, names, run_folders_, adopt_named)) {
      Log().Info("adopted the folder an earlier sync made, found by its parent and name",
                 {{"key", mapping_key}, {"parentId", parent_id}, {"folderId", *found}});
      run_folders_.insert(*found);
      *adopted_by_name = true;
      return *found;
    }
  }
  // A name already taken under the parent is a folder of the user's: a collection then gets the
  // prefixed name, the container keeps its own.
  const std::string& name = names.size() > 1 && sibling_names.contains(names[0]) ? names[1] : names[0];
  // Recorded (and flushed) before the add, so that a folder it makes is found again even when
  // its mapping cannot be written or a power loss takes it.
  const std::string add_key = FolderAddKey(mapping_key);
  const int64_t add_value = FolderAddValue(MaxFolderID(inventory_.nodes));
  if (auto r = deps_.store->SetFolderMapping(Scope(), add_key, add_value, storage::Durability::kFlushed); !r) {
    return Fail(r.error());
  }
  mappings[add_key] = add_value;
  auto id = AddFolder(ctx, name, parent_id);
  if (!id) return Fail(Errorf("syncengine: create directory %s failed: %w", name, id.error()));
  return *id;
}

Result<std::map<std::string, int64_t>> Engine::Runner::EnsureFolders(const Context& ctx,
                                                                      const std::vector<SyncUnit>& units) {
  std::map<std::string, int64_t> result;
  if (units.empty()) return result;

  auto collections = deps_.session->Collections(ctx);
  if (!collections) return Fail(Errorf("syncengine: fetch directory failed: %w", collections.error()));

  std::set<std::string> used;
  for (const SyncUnit& unit : units) {
    bool whole_item = !deps_.collection_filter || Chosen(deps_.include_items, unit.item->source_key);
    for (const std::string& key : unit.item->collection_keys) {
      if (whole_item || Chosen(*deps_.collection_filter, key)) used.insert(key);
    }
  }
  std::vector<mapping::FolderNode> plan =
      mapping::BuildFolderPlan(mapping::NeededCollections(*collections, used), DefaultFolderName());

  auto mappings = deps_.store->ListFolderMappings(Scope());
  if (!mappings) return Fail(mappings.error());
  if (auto r = LoadCloudInventory(ctx); !r) return Fail(r.error());
  auto base = ResolveTargetFolder(ctx, *collections, *mappings);
  if (!base) return Fail(base.error());

  std::map<int64_t, std::set<std::string, std::less<>>> sibling_names;
  for (const folioscribe::Folder& node : inventory_.nodes) {
    if (node.IsFolder()) sibling_names[node.pid].insert(node.name);
  }

  // Planned folders taken over by their parent and name, so that a store that lost track of
  // them (emptied, replaced, or the library known under a new identity) makes none twice. A
  // container the store has never mapped takes a folder of its name under the base that holds
  // what this library puts there (a planned collection's folder, or a literature named like one
  // of the units); an empty one, or one holding other things, is the user's. Below a folder
  // taken over, each collection takes the folder of its name. Below a folder the store knows, a
  // folder of a collection's name is the user's, and a new collection gets the prefixed name.
  std::set<std::string> adopted;
  std::optional<std::set<std::string, std::less<>>> child_names;  // of the container, when needed
  std::optional<std::set<std::string, std::less<>>> unit_names;
  auto holds_this_library = [&](int64_t folder) {
    if (!child_names) {
      child_names.emplace();
      unit_names.emplace();
      for (const mapping::FolderNode& n : plan) {
        if (n.parent_key != mapping::kDefaultContainerKey) continue;
        child_names->insert(n.name);
        child_names->insert(deps_.source_name + "\u00b7" + n.name);
      }
      for (const SyncUnit& unit : units) {
        unit_names->insert(unit.display_name.empty()
                               ? mapping::ToAddDocumentDTO(0, 0, std::nullopt, *unit.item).name
                               : unit.display_name);
      }
    }
    for (const folioscribe::Folder& n : inventory_.nodes) {
      if (n.pid != folder) continue;
      if (n.IsFolder() ? child_names->contains(n.name) : unit_names->contains(n.name)) return true;
    }
    return false;
  };
  const std::function<bool(int64_t)> any_folder = [](int64_t) { return true; };
  for (const mapping::FolderNode& node : plan) {
    std::string mapping_key = FolderMappingKey(*base, node.source_key);
    auto mapped = mappings->find(mapping_key);
    if (mapped != mappings->end() && (!inventory_.available || FolderAlive(mapped->second))) {
      result[node.source_key] = mapped->second;
      continue;
    }
    int64_t parent = *base;
    if (!node.parent_key.empty()) {
      if (auto it = result.find(node.parent_key); it != result.end()) parent = it->second;
    }
    // The node's own name, and for a collection the prefixed form that a clash gives it.
    std::vector<std::string> names = {node.name};
    if (node.source_key != mapping::kDefaultContainerKey) names.push_back(deps_.source_name + "\u00b7" + node.name);
    std::function<bool(int64_t)> adopt_named;
    if (mapped == mappings->end() && inventory_.available) {
      if (node.parent_key.empty()) adopt_named = holds_this_library;
      else if (adopted.contains(node.parent_key)) adopt_named = any_folder;
    }
    bool adopted_by_name = false;
    auto id = AdoptOrAddFolder(ctx, *mappings, mapping_key, parent, names, sibling_names[parent], adopt_named,
                               &adopted_by_name);
    if (!id) return Fail(id.error());
    if (adopted_by_name) adopted.insert(node.source_key);
    if (mapped != mappings->end()) ++folders_rebuilt_;
    // Flushed: a folder whose mapping a power loss took would be made again.
    if (auto r = deps_.store->SetFolderMapping(Scope(), mapping_key, *id, storage::Durability::kFlushed); !r) {
      return Fail(r.error());
    }
    (*mappings)[mapping_key] = *id;
    result[node.source_key] = *id;
  }
  return result;
}

}  // namespace qb::syncengine
