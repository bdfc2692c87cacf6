// A library's records stored under its other identities, taken over by its current one.
#include "storage/store.h"

namespace qb::storage {
namespace {

// The tables whose rows belong to one library of one workspace.
constexpr std::string_view kLibraryTables[] = {"sync_mapping", "folder_mapping", "tag_mapping", "sync_cursor"};

}  // namespace

Result<int64_t> Store::AdoptInstances(std::string_view source_id, int64_t workspace_id, std::string_view instance,
                                      const std::vector<std::string>& former) {
  if (former.empty()) return 0;
  std::lock_guard lock(mu_);
  auto db = Conn();
  if (!db) return Fail(Errorf("storage: adopt former instances failed: %w", db.error()));

  // Most runs find nothing to take over: they only read.
  bool any = false;
  for (std::string_view table : kLibraryTables) {
    // The table names are this program's own constants, never outside text.
    auto stmt = (*db)->Prepare("SELECT 1 FROM " + std::string(table) +
                               " WHERE workspace_id = ?1 AND source_id = ?2 AND server_instance = ?3 LIMIT 1");
    if (!stmt) return Fail(Errorf("storage: adopt %s rows failed: %w", table, stmt.error()));
    for (const std::string& id : former) {
      stmt->Reset();
      stmt->Bind(workspace_id, source_id, id);
      auto row = stmt->Step();
      if (!row) return Fail(Errorf("storage: adopt %s rows failed: %w", table, row.error()));
      any = any || *row;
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
