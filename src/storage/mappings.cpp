// Item, folder and tag mappings: what each unit, collection and tag became in the cloud.
#include "storage/store.h"

namespace qb::storage {
namespace {

// Stores which cloud id each local unit, collection and tag was given, so that it can be looked
// up, listed, counted or replaced. A unit's mapping is keyed by source, key, instance, workspace
// and target folder; collections and tags leave the target folder out, so one mapping serves all
// target folders of a workspace. Single lookups return nullopt for a missing row and keep errors
// for failed queries, while writes are upserts on the key. An item mapping also carries a
// post_done flag and an attachment fingerprint, which are written by separate methods. This
// condition and BindItemKey must list the key columns in the same order.
constexpr std::string_view kItemKeyWhere =
    "source_id = ? AND source_key = ? AND server_instance = ? AND workspace_id = ? AND "
    "target_folder_id = ?";

// Binds the five key columns of an item mapping, from parameter `first` on.
void BindItemKey(sqlite::Stmt& stmt, int first, const Scope& scope, std::string_view key) {
  // Takes parameters first to first + 4, in the order of kItemKeyWhere: with first = 4 the key
  // fills 4 to 8, and 1 to 3 are left for the caller.
  stmt.BindText(first, scope.SourceID)
      .BindText(first + 1, key)
      .BindText(first + 2, scope.Instance)
      .BindInt(first + 3, scope.WorkspaceID)
      .BindInt(first + 4, scope.TargetFolderID);
}

// The head must end in "WHERE ", because the key condition is appended directly. Any ? in the head
// comes before those of the key and shifts their numbers.
std::string ItemSql(std::string_view head) { return std::string(head) + std::string(kItemKeyWhere); }

}  // namespace

// ---- Item mappings ----

Result<std::optional<MappingPost>> Store::GetMappingPost(const Scope& scope, std::string_view key) {
  // Stays empty unless the row callback runs, which is how a missing mapping is told from a stored
  // one.
  std::optional<MappingPost> found;
  auto r = Query(
      "storage: query mapping failed: %w", "storage: query mapping failed: %w",
      ItemSql("SELECT literature_id, source_version, post_done FROM sync_mapping WHERE "),
      [&](sqlite::Stmt& s) { BindItemKey(s, 1, scope, key); },
      [&](const sqlite::Stmt& s) { found = MappingPost{s.Int(0), s.Int(1), s.Int(2) != 0}; });
  if (!r) return Fail(r.error());
  return found;
}

// Goes through GetMappingPost and drops its flag, so a mapping whose post_done is still 0 is
// returned too. Callers that need the difference must use GetMappingPost or GetMappingRecord.
Result<std::optional<Mapping>> Store::GetMapping(const Scope& scope, std::string_view key) {
  auto post = GetMappingPost(scope, key);
  if (!post) return Fail(post.error());
  if (!*post) return std::nullopt;
  return Mapping{(*post)->LiteratureID, (*post)->SourceVersion};
}

// Reads the mapping and its attachment fingerprint in one query, so both come from the same row
// state.
Result<std::optional<MappingRecord>> Store::GetMappingRecord(const Scope& scope, std::string_view key) {
  std::optional<MappingRecord> found;
  auto r = Query(
      "storage: query mapping failed: %w", "storage: query mapping failed: %w",
      ItemSql("SELECT literature_id, source_version, post_done, att_md5, att_size, att_mtime "
              "FROM sync_mapping WHERE "),
      [&](sqlite::Stmt& s) { BindItemKey(s, 1, scope, key); },
      [&](const sqlite::Stmt& s) {
        found = MappingRecord{s.Int(0), s.Int(1), s.Int(2) != 0,
                              AttachmentFingerprint{s.Text(3), s.Int(4), s.Int(5)}};
      });
  if (!r) return Fail(r.error());
  return found;
}

// Hands over one record at a time, so a large scope need not be held in memory. The visitor is
// called from within the query's row callback, in no promised order, as the SQL has no ORDER BY.
// If a later row fails, the records before it have already been visited.
Result<> Store::VisitMappingRecords(const Scope& scope,
                                   const std::function<void(std::string key, MappingRecord record)>& visit) {
  return Query(
      "storage: list mappings failed: %w", "storage: scan mapping failed: %w",
      "SELECT source_key, literature_id, source_version, post_done, att_md5, att_size, att_mtime FROM sync_mapping "
      "WHERE source_id = ? AND server_instance = ? AND workspace_id = ? AND target_folder_id = ?",
      [&](sqlite::Stmt& s) { s.Bind(scope.SourceID, scope.Instance, scope.WorkspaceID, scope.TargetFolderID); },
      [&](const sqlite::Stmt& s) {
        // The key takes column 0 here, so each record column sits one place further than in
        // GetMappingRecord.
        visit(s.Text(0),
              MappingRecord{s.Int(1), s.Int(2), s.Int(3) != 0, AttachmentFingerprint{s.Text(4), s.Int(5), s.Int(6)}});
      });
}

// Collects the visited records into a map sorted by key. std::less<> allows lookups by string_view
// without building a string. On failure the records gathered so far are dropped.
Result<std::map<std::string, MappingRecord, std::less<>>> Store::ListMappingRecords(const Scope& scope) {
  std::map<std::string, MappingRecord, std::less<>> records;
  auto r = VisitMappingRecords(
      scope, [&](std::string key, MappingRecord record) { records[std::move(key)] = std::move(record); });
  if (!r) return Fail(r.error());
  return records;
}

// Inserts the mapping or replaces its cloud id, version and flag. The att_ columns are not in the
// update, so a fingerprint already stored survives. A stored flag of 1 goes back to 0 when
// post_done is false.
Result<> Store::SetMappingPost(const Scope& scope, std::string_view key, int64_t literature_id,
                               int64_t source_version, bool post_done, Durability durability) {
  auto r = Write(
      "storage: write mapping failed: %w",
      "INSERT INTO sync_mapping (source_id, source_key, server_instance, workspace_id, "
      "target_folder_id, literature_id, source_version, post_done) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?) "
      "ON CONFLICT (source_id, source_key, server_instance, workspace_id, target_folder_id) "
      "DO UPDATE SET literature_id = excluded.literature_id, "
      "source_version = excluded.source_version, post_done = excluded.post_done, "
      "synced_at = datetime('now', 'localtime')",
      [&](sqlite::Stmt& s) {
        BindItemKey(s, 1, scope, key);
        // The key has taken parameters 1 to 5, so the values go on from 6, in the order of the
        // column list.
        s.BindInt(6, literature_id).BindInt(7, source_version).BindInt(8, post_done ? 1 : 0);
      },
      durability);
  if (!r) return Fail(r.error());
  return {};
}

// Writes the mapping as finished: post_done becomes 1, so MappingPendingPostCount does not count
// it.
Result<> Store::SetMapping(const Scope& scope, std::string_view key, int64_t literature_id,
                           int64_t source_version) {
  return SetMappingPost(scope, key, literature_id, source_version, true);
}

// The optional tells whether the mapping exists, not whether an attachment was recorded: a row
// with a NULL att_md5 still gives a fingerprint, with empty text.
Result<std::optional<AttachmentFingerprint>> Store::GetMappingAttachment(const Scope& scope,
                                                                         std::string_view key) {
  std::optional<AttachmentFingerprint> found;
  auto r = Query(
      "storage: query mapping attachment failed: %w",
      "storage: query mapping attachment failed: %w",
      ItemSql("SELECT att_md5, att_size, att_mtime FROM sync_mapping WHERE "),
      [&](sqlite::Stmt& s) { BindItemKey(s, 1, scope, key); },
      [&](const sqlite::Stmt& s) { found = AttachmentFingerprint{s.Text(0), s.Int(1), s.Int(2)}; });
  if (!r) return Fail(r.error());
  return found;
}

// Only updates, so the mapping must have been written before; without its row there is nothing to
// change and none is created.
Result<> Store::SetMappingAttachment(const Scope& scope, std::string_view key,
                                     std::string_view md5, int64_t size, int64_t mod_time) {
  auto r = Write("storage: write mapping attachment failed: %w",
                 ItemSql("UPDATE sync_mapping SET att_md5 = ?, att_size = ?, att_mtime = ?, "
                         "synced_at = datetime('now', 'localtime') WHERE "),
                 [&](sqlite::Stmt& s) {
                   // The SET values come first in the statement as 1 to 3, so the key starts at 4.
                   s.BindText(1, md5).BindInt(2, size).BindInt(3, mod_time);
                   BindItemKey(s, 4, scope, key);
                 });
  if (!r) return Fail(r.error());
  return {};
}

// Removes the mapping for this one target folder; the same unit's mappings under other folders
// stay.
Result<> Store::DeleteMapping(const Scope& scope, std::string_view key) {
  auto r = Write("storage: delete mapping failed: %w",
                 ItemSql("DELETE FROM sync_mapping WHERE "),
                 [&](sqlite::Stmt& s) { BindItemKey(s, 1, scope, key); });
  if (!r) return Fail(r.error());
  return {};
}

// Clears the instance's item mappings across all workspaces and target folders. Folder and tag
// mappings and cursors are left in place.
Result<> Store::DeleteMappingsByInstance(std::string_view source_id, std::string_view instance) {
  auto r = Write("storage: clear mapping failed: %w",
                 "DELETE FROM sync_mapping WHERE source_id = ? AND server_instance = ?",
                 [&](sqlite::Stmt& s) { s.Bind(source_id, instance); });
  if (!r) return Fail(r.error());
  return {};
}

// Counts by source, narrowed only by the parts of the scope that are set: an empty Instance counts
// all instances, and a WorkspaceID of 0 or less all workspaces. TargetFolderID is ignored, so a
// unit mapped into two folders counts twice.
Result<int64_t> Store::CountMappings(const Scope& scope, bool pending_only,
                                     std::string_view fail_format) {
  // The statement is put together from fixed fragments; every value is a parameter.
  std::string sql = "SELECT count(*) FROM sync_mapping WHERE source_id = ?";
  if (!scope.Instance.empty()) sql += " AND server_instance = ?";
  if (scope.WorkspaceID > 0) sql += " AND workspace_id = ?";
  if (pending_only) sql += " AND post_done = 0";
  int64_t count = 0;
  auto r = Query(
      fail_format, fail_format, sql,
      [&](sqlite::Stmt& s) {
        // Repeats the conditions that built the SQL, in the same order, so that each number meets
        // its ? mark. With an empty Instance and WorkspaceID 7, the source is parameter 1 and the
        // workspace 2; a condition changed in one place only would shift or lose a value.
        int i = 1;
        s.BindText(i++, scope.SourceID);
        if (!scope.Instance.empty()) s.BindText(i++, scope.Instance);
        if (scope.WorkspaceID > 0) s.BindInt(i++, scope.WorkspaceID);
      },
      [&](const sqlite::Stmt& s) { count = s.Int(0); });
  if (!r) return Fail(r.error());
  return count;
}

Result<int64_t> Store::MappingCount(const Scope& scope) {
  return CountMappings(scope, false, "storage: count mappings failed: %w");
}

// Pending means post_done = 0: the mapping has its cloud id, but was written with post_done false.
Result<int64_t> Store::MappingPendingPostCount(const Scope& scope) {
  return CountMappings(scope, true, "storage: count pending-post mappings failed: %w");
}

// ---- Folder mappings ----

Result<std::optional<int64_t>> Store::GetFolderMapping(const Scope& scope, std::string_view key) {
  // An optional, so that a missing mapping is not mistaken for folder id 0.
  std::optional<int64_t> found;
  auto r = Query(
      "storage: query directory mapping failed: %w", "storage: query directory mapping failed: %w",
      "SELECT folder_id FROM folder_mapping WHERE source_id = ? AND source_key = ? AND "
      "server_instance = ? AND workspace_id = ?",
      [&](sqlite::Stmt& s) { s.Bind(scope.SourceID, key, scope.Instance, scope.WorkspaceID); },
      [&](const sqlite::Stmt& s) { found = s.Int(0); });
  if (!r) return Fail(r.error());
  return found;
}

// Replaces the folder id when the collection is already mapped. The conflict columns are the whole
// key, so another workspace or instance keeps its own row for the same collection.
Result<> Store::SetFolderMapping(const Scope& scope, std::string_view key, int64_t folder_id,
                                 Durability durability) {
  auto r = Write(
      "storage: write directory mapping failed: %w",
      "INSERT INTO folder_mapping (source_id, source_key, server_instance, workspace_id, "
      "folder_id) VALUES (?, ?, ?, ?, ?) "
      "ON CONFLICT (source_id, source_key, server_instance, workspace_id) "
      "DO UPDATE SET folder_id = excluded.folder_id, synced_at = datetime('now', 'localtime')",
      [&](sqlite::Stmt& s) {
        s.Bind(scope.SourceID, key, scope.Instance, scope.WorkspaceID, folder_id);
      },
      durability);
  if (!r) return Fail(r.error());
  return {};
}

// Source, instance and workspace are fixed by the query, so source_key alone identifies a row and
// no map entry overwrites another. A scope without mappings gives an empty map.
Result<std::map<std::string, int64_t>> Store::ListFolderMappings(const Scope& scope) {
  std::map<std::string, int64_t> mappings;
  auto r = Query(
      "storage: list directory mapping failed: %w", "storage: scan directory mapping failed: %w",
      "SELECT source_key, folder_id FROM folder_mapping WHERE source_id = ? AND "
      "server_instance = ? AND workspace_id = ?",
      [&](sqlite::Stmt& s) { s.Bind(scope.SourceID, scope.Instance, scope.WorkspaceID); },
      [&](const sqlite::Stmt& s) { mappings[s.Text(0)] = s.Int(1); });
  if (!r) return Fail(r.error());
  return mappings;
}

// ---- Tag mappings ----

Result<std::optional<int64_t>> Store::GetTagMapping(const Scope& scope, std::string_view name) {
  // Stays empty when the name has no row; the name is compared as given, without trimming or case
  // folding here.
  std::optional<int64_t> found;
  auto r = Query(
      "storage: query tag mapping failed: %w", "storage: query tag mapping failed: %w",
      "SELECT tag_id FROM tag_mapping WHERE source_id = ? AND server_instance = ? AND "
      "workspace_id = ? AND tag_name = ?",
      [&](sqlite::Stmt& s) { s.Bind(scope.SourceID, scope.Instance, scope.WorkspaceID, name); },
      [&](const sqlite::Stmt& s) { found = s.Int(0); });
  if (!r) return Fail(r.error());
  return found;
}

// Replaces the tag id for a name already mapped. The conflict clause lists tag_name before
// workspace_id, unlike the insert; SQLite matches the unique key by its columns and not their
// order.
Result<> Store::SetTagMapping(const Scope& scope, std::string_view name, int64_t tag_id) {
  auto r = Write(
      "storage: write tag mapping failed: %w",
      "INSERT INTO tag_mapping (source_id, server_instance, workspace_id, tag_name, tag_id) "
      "VALUES (?, ?, ?, ?, ?) "
      "ON CONFLICT (source_id, server_instance, tag_name, workspace_id) "
      "DO UPDATE SET tag_id = excluded.tag_id, synced_at = datetime('now', 'localtime')",
      [&](sqlite::Stmt& s) {
        // Follows the column list of the INSERT, with the name fourth, not the order of the
        // conflict clause.
        s.Bind(scope.SourceID, scope.Instance, scope.WorkspaceID, name, tag_id);
      });
  if (!r) return Fail(r.error());
  return {};
}

// Gives tag ids by name for the scope's source, instance and workspace, whatever its target
// folder.
Result<std::map<std::string, int64_t>> Store::ListTagMappings(const Scope& scope) {
  std::map<std::string, int64_t> mappings;
  auto r = Query(
      "storage: list tag mapping failed: %w", "storage: scan tag mapping failed: %w",
      "SELECT tag_name, tag_id FROM tag_mapping WHERE source_id = ? AND server_instance = ? AND "
      "workspace_id = ?",
      [&](sqlite::Stmt& s) { s.Bind(scope.SourceID, scope.Instance, scope.WorkspaceID); },
      [&](const sqlite::Stmt& s) { mappings[s.Text(0)] = s.Int(1); });
  if (!r) return Fail(r.error());
  return mappings;
}

}  // namespace qb::storage
