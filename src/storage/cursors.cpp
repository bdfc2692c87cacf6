// Cursors: where incremental reading of each scope stands.
#include "storage/store.h"

namespace qb::storage {

// Keeps one row of sync_cursor per scope, holding two version numbers and a signature that say how
// far incremental reading has come. The four scope fields form the row's key, and reading,
// upserting and deleting bind them in the same order. A scope without a row reads as a
// default-built Cursor and not as an error, so deleting a cursor puts its scope back in that
// state.
Result<Cursor> Store::GetCursor(const Scope& scope) {
  Cursor cursor;
  auto r = Query(
      "storage: read cursor failed: %w", "storage: read cursor failed: %w",
      "SELECT items_version, collections_version, scope_signature FROM sync_cursor "
      "WHERE source_id = ? AND server_instance = ? AND workspace_id = ? AND target_folder_id = ?",
      [&](sqlite::Stmt& s) {
        s.Bind(scope.SourceID, scope.Instance, scope.WorkspaceID, scope.TargetFolderID);
      },
      [&](const sqlite::Stmt& s) { cursor = Cursor{s.Int(0), s.Int(1), s.Text(2)}; });
  if (!r) return Fail(r.error());
  return cursor;
}

// Upserts, so the caller need not know whether the scope has a row. A conflict on the four key
// columns overwrites both versions and the signature together, even with lower numbers.
Result<> Store::SetCursor(const Scope& scope, const Cursor& cursor) {
  auto r = Write(
      "storage: write cursor failed: %w",
      "INSERT INTO sync_cursor (source_id, server_instance, workspace_id, target_folder_id, "
      "items_version, collections_version, scope_signature) VALUES (?, ?, ?, ?, ?, ?, ?) "
      "ON CONFLICT (source_id, server_instance, workspace_id, target_folder_id) "
      "DO UPDATE SET items_version = excluded.items_version, "
      "collections_version = excluded.collections_version, "
      "scope_signature = excluded.scope_signature, updated_at = datetime('now', 'localtime')",
      [&](sqlite::Stmt& s) {
        s.Bind(scope.SourceID, scope.Instance, scope.WorkspaceID, scope.TargetFolderID,
               cursor.ItemsVersion, cursor.CollectionsVersion, cursor.ScopeSignature);
      });
  if (!r) return Fail(r.error());
  return {};
}

// Matches the full key, so cursors of the source's other target folders stay.
Result<> Store::DeleteCursor(const Scope& scope) {
  auto r = Write(
      "storage: delete cursor failed: %w",
      "DELETE FROM sync_cursor WHERE source_id = ? AND server_instance = ? AND "
      "workspace_id = ? AND target_folder_id = ?",
      [&](sqlite::Stmt& s) {
        s.Bind(scope.SourceID, scope.Instance, scope.WorkspaceID, scope.TargetFolderID);
      });
  if (!r) return Fail(r.error());
  return {};
}

}  // namespace qb::storage
