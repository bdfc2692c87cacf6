// A library's records stored under its other identities, taken over by its current one: those
// of other spellings of its folder, and those of a copy of it kept in another folder.
#include "storage/store.h"

namespace qb::storage {
namespace {

// The tables whose rows belong to one library of one workspace.
constexpr std::string_view kLibraryTables[] = {"sync_mapping", "folder_mapping", "tag_mapping", "sync_cursor"};
// Those of them that map the library's units, collections and tags to the cloud.
constexpr std::string_view kMappingTables[] = {"sync_mapping", "folder_mapping", "tag_mapping"};

// Whether `instance` holds a row of any library table. The caller holds the store's lock.
Result<bool> HoldsRecords(sqlite::Db& db, std::string_view source_id, int64_t workspace_id, std::string_view instance) {
  for (std::string_view table : kLibraryTables) {
    // The table names are this program's own constants, never outside text.
    auto stmt = db.PrepareCached("SELECT 1 FROM " + std::string(table) +
                                 " WHERE workspace_id = ?1 AND source_id = ?2 AND server_instance = ?3 LIMIT 1");
    if (!stmt) return Fail(stmt.error());
    auto row = stmt->Bind(workspace_id, source_id, instance).Step();
    if (!row) return Fail(row.error());
    if (*row) return true;
  }
  return false;
}

}  // namespace

Result<bool> Store::HasLibraryRecords(std::string_view source_id, int64_t workspace_id, std::string_view instance) {
  std::lock_guard lock(mu_);
  auto db = Conn();
  if (!db) return Fail(Errorf("storage: query library records failed: %w", db.error()));
  auto holds = HoldsRecords(**db, source_id, workspace_id, instance);
  if (!holds) return Fail(Errorf("storage: query library records failed: %w", holds.error()));
  return *holds;
}

Result<std::map<std::string, std::vector<std::string>>> Store::OtherInstancesMappingKeys(std::string_view source_id,
                                                                                         int64_t workspace_id,
                                                                                         std::string_view instance) {
  std::map<std::string, std::vector<std::string>> keys;
  auto r = Query("storage: list other instances' mappings failed: %w",
                 "storage: scan other instances' mappings failed: %w",
                 "SELECT server_instance, source_key FROM sync_mapping"
                 " WHERE source_id = ? AND workspace_id = ? AND server_instance <> ?",
                 [&](sqlite::Stmt& s) { s.Bind(source_id, workspace_id, instance); },
                 [&](const sqlite::Stmt& s) { keys[s.Text(0)].push_back(s.Text(1)); });
  if (!r) return Fail(r.error());
  return keys;
}

Result<int64_t> Store::TakeOverInstance(std::string_view source_id, int64_t workspace_id, std::string_view instance,
                                        std::string_view donor) {
  if (donor == instance) return 0;
  std::lock_guard lock(mu_);
  auto db = Conn();
  if (!db) return Fail(Errorf("storage: take over instance failed: %w", db.error()));
  auto tx = sqlite::Tx::Begin(**db);
  if (!tx) return Fail(Errorf("storage: begin taking over instance failed: %w", tx.error()));
  // Asked inside the transaction, so that no record of its own can come between.
  auto holds = HoldsRecords(**db, source_id, workspace_id, instance);
  if (!holds) return Fail(Errorf("storage: take over instance failed: %w", holds.error()));
  if (*holds) return 0;

  int64_t moved = 0;
  for (std::string_view table : kMappingTables) {
    auto stmt = (*db)->Prepare("UPDATE " + std::string(table) +
                               " SET server_instance = ?1"
                               " WHERE workspace_id = ?2 AND source_id = ?3 AND server_instance = ?4");
    if (!stmt) return Fail(Errorf("storage: take over %s rows failed: %w", table, stmt.error()));
    if (auto r = stmt->Bind(instance, workspace_id, source_id, donor).Run(); !r)
      return Fail(Errorf("storage: take over %s rows failed: %w", table, r.error()));
    moved += (*db)->Changes();
  }
  auto drop = (*db)->Prepare("DELETE FROM sync_cursor WHERE workspace_id = ?1 AND source_id = ?2 AND server_instance = ?3");
  if (!drop) return Fail(Errorf("storage: take over sync_cursor rows failed: %w", drop.error()));
  if (auto r = drop->Bind(workspace_id, source_id, donor).Run(); !r)
    return Fail(Errorf("storage: take over sync_cursor rows failed: %w", r.error()));
  if (auto r = tx->Commit(); !r) return Fail(Errorf("storage: commit taking over instance failed: %w", r.error()));
  return moved;
}

Result<int64_t> Store::AdoptInstances(std::string_view source_id, int64_t workspace_id, std::string_view instance,
                                      const std::vector<std::string>& former) {
  if (former.empty()) return 0;
  std::lock_guard lock(mu_);
  auto db = Conn();
  if (!db) return Fail(Errorf("storage: adopt former instances failed: %w", db.error()));

  // Most runs find nothing to take over: they only read.
  bool any = false;
  for (const std::string& id : former) {
    auto holds = HoldsRecords(**db, source_id, workspace_id, id);
    if (!holds) return Fail(Errorf("storage: adopt former instances failed: %w", holds.error()));
    if (*holds) {
      any = true;
      break;
    }
  }
  if (!any) return 0;

  auto tx = sqlite::Tx::Begin(**db);
  if (!tx) return Fail(Errorf("storage: begin adopting former instances failed: %w", tx.error()));
  int64_t moved = 0;
  for (std::string_view table : kLibraryTables) {
    // A row whose key the current identity has already keeps its own: the one that stays is
    // what the library's later runs wrote.
    auto stmt = (*db)->Prepare("UPDATE OR IGNORE " + std::string(table) +
                               " SET server_instance = ?1"
                               " WHERE workspace_id = ?2 AND source_id = ?3 AND server_instance = ?4");
    if (!stmt) return Fail(Errorf("storage: adopt %s rows failed: %w", table, stmt.error()));
    for (const std::string& id : former) {
      stmt->Reset();
      if (auto r = stmt->Bind(instance, workspace_id, source_id, id).Run(); !r)
        return Fail(Errorf("storage: adopt %s rows failed: %w", table, r.error()));
      moved += (*db)->Changes();
    }
  }
  if (auto r = tx->Commit(); !r) return Fail(Errorf("storage: commit adopting former instances failed: %w", r.error()));
  return moved;
}

}  // namespace qb::storage
