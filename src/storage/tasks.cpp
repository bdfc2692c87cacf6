// Task records and their item rows.
#include "storage/store.h"

namespace qb::storage {

Result<int64_t> Store::CreateTask(std::string_view mode, const Scope& scope) {
  std::lock_guard lock(mu_);
  auto db = Conn();
  if (!db) return Fail(Errorf("storage: create task failed: %w", db.error()));
  auto stmt = (*db)->PrepareCached(
      "INSERT INTO sync_task (mode, source_id, server_instance, workspace_id, target_folder, "
      "target_folder_id, status, started_at) "
      "VALUES (?, ?, ?, ?, ?, ?, 'running', datetime('now', 'localtime'))");
  if (!stmt) return Fail(Errorf("storage: create task failed: %w", stmt.error()));
  stmt->Bind(mode, scope.SourceID, scope.Instance, scope.WorkspaceID, scope.TargetFolder,
             scope.TargetFolderID);
  if (auto r = stmt->Run(); !r) return Fail(Errorf("storage: create task failed: %w", r.error()));
  // The lock is still held, so the last inserted row is this one.
  return (*db)->LastInsertRowid();
}

Result<> Store::UpdateTaskCounts(int64_t task_id, int64_t total, int64_t uploaded,
                                 int64_t skipped, int64_t failed) {
  auto r = Write("storage: update task count failed: %w",
                 "UPDATE sync_task SET total_items = ?, uploaded_items = ?, skipped_items = ?, "
                 "failed_items = ? WHERE id = ?",
                 [&](sqlite::Stmt& s) { s.Bind(total, uploaded, skipped, failed, task_id); });
  if (!r) return Fail(r.error());
  return {};
}

Result<> Store::FinishTask(int64_t task_id, std::string_view status, std::string_view error_text) {
  auto r = Write("storage: finish task failed: %w",
                 "UPDATE sync_task SET status = ?, error_message = ?, "
                 "finished_at = datetime('now', 'localtime') WHERE id = ?",
                 [&](sqlite::Stmt& s) {
                   s.BindText(1, status).BindInt(3, task_id);
                   if (error_text.empty()) s.BindNull(2);
                   else s.BindText(2, error_text);
                 });
  if (!r) return Fail(r.error());
  return {};
}

Result<int64_t> Store::MarkInterrupted() {
  return Write("storage: mark interrupted failed: %w",
               "UPDATE sync_task SET status = 'interrupted', "
               "error_message = COALESCE(NULLIF(error_message, ''), "
               "'application exited before the task finished'), "
               "finished_at = COALESCE(finished_at, datetime('now', 'localtime')) "
               "WHERE status = 'running'",
               nullptr);
}

namespace {

constexpr std::string_view kUpsertTaskItemSql =
    "INSERT INTO sync_task_item (task_id, source_key, title, status, literature_id, post_done, "
    "error_message) VALUES (?, ?, ?, ?, ?, ?, ?) "
    "ON CONFLICT (task_id, source_key) DO UPDATE SET title = excluded.title, "
    "status = excluded.status, literature_id = excluded.literature_id, "
    "post_done = excluded.post_done, error_message = excluded.error_message";

// Binds one item to kUpsertTaskItemSql: no literature (0) and no error text ("") as NULL.
void BindTaskItem(sqlite::Stmt& s, int64_t task_id, std::string_view key, std::string_view status,
                  int64_t literature_id, std::string_view error_text, bool post_done,
                  std::string_view title) {
  s.Bind(task_id, key, title, status);
  if (literature_id == 0) s.BindNull(5);
  else s.BindInt(5, literature_id);
  s.BindInt(6, post_done ? 1 : 0);
  if (error_text.empty()) s.BindNull(7);
  else s.BindText(7, error_text);
}

}  // namespace

Result<> Store::UpsertTaskItemPost(int64_t task_id, std::string_view key, std::string_view status,
                                   int64_t literature_id, std::string_view error_text,
                                   bool post_done, std::string_view title, Durability durability) {
  auto r = Write(
      "storage: write task item failed: %w", kUpsertTaskItemSql,
      [&](sqlite::Stmt& s) {
        BindTaskItem(s, task_id, key, status, literature_id, error_text, post_done, title);
      },
      durability);
  if (!r) return Fail(r.error());
  return {};
}

Result<> Store::UpsertTaskItems(int64_t task_id, const std::vector<TaskItem>& items) {
  if (items.empty()) return {};
  std::lock_guard lock(mu_);
  auto db = Conn();
  if (!db) return Fail(Errorf("storage: write task item failed: %w", db.error()));
  auto tx = sqlite::Tx::Begin(**db);
  if (!tx) return Fail(Errorf("storage: write task item failed: %w", tx.error()));
  {
    auto stmt = (*db)->PrepareCached(kUpsertTaskItemSql);
    if (!stmt) return Fail(Errorf("storage: write task item failed: %w", stmt.error()));
    for (const TaskItem& item : items) {
      stmt->Reset();
      BindTaskItem(*stmt, task_id, item.SourceKey, item.Status, item.LiteratureID, item.Message,
                   item.PostDone, item.Title);
      if (auto r = stmt->Run(); !r) return Fail(Errorf("storage: write task item failed: %w", r.error()));
    }
  }
  if (auto r = tx->Commit(); !r) return Fail(Errorf("storage: write task item failed: %w", r.error()));
  return {};
}

Result<> Store::UpsertTaskItem(int64_t task_id, std::string_view key, std::string_view status,
                               int64_t literature_id, std::string_view error_text) {
  return UpsertTaskItemPost(task_id, key, status, literature_id, error_text, false, "");
}

Result<std::set<std::string>> Store::ListTaskItemsByStatus(int64_t task_id,
                                                           std::string_view status) {
  std::set<std::string> keys;
  auto r = Query("storage: query task item failed: %w", "storage: scan task item failed: %w",
                 "SELECT source_key FROM sync_task_item WHERE task_id = ? AND status = ?",
                 [&](sqlite::Stmt& s) { s.Bind(task_id, status); },
                 [&](const sqlite::Stmt& s) { keys.insert(s.Text(0)); });
  if (!r) return Fail(r.error());
  return keys;
}

}  // namespace qb::storage
