// The read side of the task history: statistics, task lists, task items and failed items.
#include "storage/store.h"

namespace qb::storage {
namespace {

// Reads the stored tasks and their items back as statistics, task lists and lists of failed units.
// Statements are built from fixed text with ? for each value, and an optional workspace condition
// puts its parameter ahead of the limit. Rows are then read by column position, so a column list
// and its reader must change together; this one belongs to ReadTask. A task's displayed status is
// derived from its stored status and its failure count, both when rows are read and inside the
// statistics SQL.
constexpr std::string_view kTaskSelect =
    "SELECT id, mode, source_id, server_instance, workspace_id, status, total_items, "
    "uploaded_items, skipped_items, failed_items, error_message, created_at, started_at, "
    "finished_at, target_folder, target_folder_id FROM sync_task";

// A task stored as "completed" although some of its units failed reads as partly failed.
std::string EffectiveStatus(std::string status, int64_t failed) {
  // "completed" with 2 failed items reads as "partial-failed", with 0 it stays "completed". Other
  // statuses pass through whatever the count. The stored row is not changed.
  if (status == "completed" && failed > 0) return "partial-failed";
  return status;
}

// Expects a row with the columns of kTaskSelect, in that order.
Task ReadTask(const sqlite::Stmt& s) {
  Task t;
  t.ID = s.Int(0);
  t.Mode = s.Text(1);
  t.SourceID = s.Text(2);
  t.ServerInstance = s.Text(3);
  t.WorkspaceID = s.Int(4);
  t.Total = s.Int(6);
  t.Uploaded = s.Int(7);
  t.Skipped = s.Int(8);
  t.Failed = s.Int(9);
  // Column 5 is read out of turn because the status depends on t.Failed, which must be set first.
  t.Status = EffectiveStatus(s.Text(5), t.Failed);
  t.ErrorMessage = s.Text(10);  // NULL texts read as ""
  t.CreatedAt = s.Text(11);
  t.StartedAt = s.Text(12);
  t.FinishedAt = s.Text(13);
  t.TargetFolder = s.Text(14);
  // A NULL folder id leaves the member at its default, so that it is not taken for a folder with a
  // number.
  if (!s.IsNull(15)) t.TargetFolderID = s.Int(15);
  return t;
}

// Workspace selection: a workspace id above 0 selects its tasks, any other id all tasks.
bool SelectsWorkspace(int64_t workspace_id) { return workspace_id > 0; }

// The failed items among the latest attempts of each unit key of the tasks that `filter` (a
// condition on the columns of sync_item_latest, alias l, or empty for all tasks) selects, newest
// first. The kept latest attempts hold one row per unit key and task scope, so this reads as
// many rows as there are units, however many tasks ran. Only the latest attempts that are among
// the failed ones, which the task/status index lists without reading an item, are looked up:
// an item row is read only for a failure, not for each unit.
std::string FailedItemsSql(std::string_view filter, bool limited) {
  // The filter is pasted in as SQL text, so callers pass fixed conditions and bind the values
  // through their ? marks.
  std::string where = filter.empty() ? "" : " WHERE " + std::string(filter);
  // The filter applies before MAX picks the newest attempt of each key. If a unit has item 10
  // failed and item 14 uploaded under two task scopes, latest holds 14 and the unit is not listed;
  // with 14 failed, it is listed once, as 14. SQLite keeps the written table order for CROSS JOIN,
  // so sync_task is walked first and its items are found by task and status.
  std::string sql =
      "WITH latest AS (SELECT MAX(l.item_id) AS id FROM sync_item_latest l" + where + " GROUP BY l.source_key), "
      "failed AS (SELECT f.id FROM sync_task ft CROSS JOIN sync_task_item f "
      "WHERE f.task_id = ft.id AND f.status = 'failed') "
      "SELECT i.task_id, i.source_key, COALESCE(i.title, ''), COALESCE(i.literature_id, 0), "
      "COALESCE(i.post_done, 0), COALESCE(i.error_message, ''), COALESCE(t.created_at, '') "
      "FROM latest JOIN sync_task_item i ON i.id = latest.id "
      "JOIN sync_task t ON t.id = i.task_id "
      "WHERE latest.id IN (SELECT id FROM failed) AND i.status = 'failed' ORDER BY i.id DESC";
  // This parameter comes after those of the filter, so the limit must be bound last.
  if (limited) sql += " LIMIT ?";
  return sql;
}

}  // namespace

// Runs two queries over the same choice of tasks: one row of totals, then the latest finished or
// stopped tasks. If either fails, the error is returned and no partial statistics.
Result<storage::SyncStats> Store::SyncStats(int64_t workspace_id) {
  const bool select = SelectsWorkspace(workspace_id);
  storage::SyncStats stats;
  // A comparison yields 0 or 1 in SQLite, so SUM counts the tasks that meet it; COALESCE turns the
  // NULL of an empty table into 0. A "completed" task with 3 failed items counts as partial and
  // not as succeeded, the same rule as EffectiveStatus. The first column leaves running tasks out,
  // but the four item sums include them.
  std::string aggregate =
      "SELECT COALESCE(SUM(status <> 'running'), 0), "
      "COALESCE(SUM(status = 'completed' AND failed_items <= 0), 0), "
      "COALESCE(SUM(status = 'partial-failed' OR (status = 'completed' AND failed_items > 0)), 0), "
      "COALESCE(SUM(status = 'failed'), 0), "
      "COALESCE(SUM(status IN ('cancelled', 'interrupted', 'paused', 'login-expired')), 0), "
      "COALESCE(SUM(status = 'running'), 0), "
      "COALESCE(SUM(total_items), 0), COALESCE(SUM(uploaded_items), 0), "
      "COALESCE(SUM(skipped_items), 0), COALESCE(SUM(failed_items), 0) FROM sync_task";
  if (select) aggregate += " WHERE workspace_id = ?";
  // Shared by both queries: each has at most one parameter, the workspace id, so index 1 fits
  // both.
  const Binder bind = [&](sqlite::Stmt& s) {
    if (select) s.BindInt(1, workspace_id);
  };
  auto r = Query("storage: aggregate sync stats failed: %w",
                 "storage: aggregate sync stats failed: %w", aggregate, bind,
                 [&](const sqlite::Stmt& s) {
                   stats.Tasks = s.Int(0);
                   stats.Succeeded = s.Int(1);
                   stats.Partial = s.Int(2);
                   stats.Failed = s.Int(3);
                   stats.Stopped = s.Int(4);
                   stats.Running = s.Int(5);
                   stats.TotalItems = s.Int(6);
                   stats.Uploaded = s.Int(7);
                   stats.Skipped = s.Int(8);
                   stats.FailedItems = s.Int(9);
                 });
  if (!r) return Fail(r.error());

  // The time shown is the finish, else the start, else the creation, whichever is first not NULL.
  std::string recent =
      "SELECT id, status, mode, uploaded_items, skipped_items, failed_items, "
      "COALESCE(finished_at, started_at, created_at) FROM sync_task WHERE status <> 'running'";
  if (select) recent += " AND workspace_id = ?";
  recent += " ORDER BY id DESC LIMIT 7";
  r = Query("storage: list recent tasks failed: %w", "storage: scan recent task failed: %w",
            recent, bind, [&](const sqlite::Stmt& s) {
              StatsRecent item;
              item.ID = s.Int(0);
              item.Mode = s.Text(2);
              item.Uploaded = s.Int(3);
              item.Skipped = s.Int(4);
              item.Failed = s.Int(5);
              // Needs item.Failed from the line before, and keeps this list in step with the
              // counts above.
              item.Status = EffectiveStatus(s.Text(1), item.Failed);
              item.At = s.Text(6);
              stats.Recent.push_back(std::move(item));
            });
  if (!r) return Fail(r.error());
  return stats;
}

// The SQL must start from kTaskSelect, since each row goes through ReadTask. No matching row gives
// an empty vector, not an error.
Result<std::vector<Task>> Store::QueryTasks(std::string_view query_format, std::string_view sql,
                                            const Binder& bind) {
  std::vector<Task> tasks;
  auto r = Query(query_format, "storage: scan task failed: %w", sql, bind,
                 [&](const sqlite::Stmt& s) { tasks.push_back(ReadTask(s)); });
  if (!r) return Fail(r.error());
  return tasks;
}

Result<std::vector<Task>> Store::ListTasks(int limit, int64_t workspace_id) {
  // A limit of 0 or less means the default of 200, not "no rows" or "no limit".
  if (limit < 1) limit = 200;
  const bool select = SelectsWorkspace(workspace_id);
  std::string sql(kTaskSelect);
  if (select) sql += " WHERE workspace_id = ?";
  sql += " ORDER BY id DESC LIMIT ?";
  return QueryTasks("storage: list tasks failed: %w", sql, [&](sqlite::Stmt& s) {
    // Binding follows the order of the ? marks: the workspace, if selected, then the limit.
    if (select) s.Bind(workspace_id, limit);
    else s.Bind(limit);
  });
}

// Latest means the highest id, whatever the status, so a running task can be returned. No task
// gives nullopt.
Result<std::optional<Task>> Store::LatestTask(int64_t workspace_id) {
  const bool select = SelectsWorkspace(workspace_id);
  std::string sql(kTaskSelect);
  if (select) sql += " WHERE workspace_id = ?";
  sql += " ORDER BY id DESC LIMIT 1";
  auto tasks = QueryTasks("storage: scan task failed: %w", sql, [&](sqlite::Stmt& s) {
    if (select) s.Bind(workspace_id);
  });
  if (!tasks) return Fail(tasks.error());
  if (tasks->empty()) return std::nullopt;
  return std::move(tasks->front());
}

Result<std::optional<Task>> Store::GetTask(int64_t task_id) {
  auto tasks = QueryTasks("storage: scan task failed: %w", std::string(kTaskSelect) + " WHERE id = ?",
                          [&](sqlite::Stmt& s) { s.Bind(task_id); });
  if (!tasks) return Fail(tasks.error());
  if (tasks->empty()) return std::nullopt;
  return std::move(tasks->front());
}

// An unknown task id gives an empty list, just like a task without items.
Result<std::vector<TaskItem>> Store::TaskItems(int64_t task_id) {
  std::vector<TaskItem> items;
  auto r = Query(
      "storage: list task items failed: %w", "storage: scan task item failed: %w",
      "SELECT source_key, COALESCE(title, ''), status, COALESCE(literature_id, 0), "
      "COALESCE(post_done, 0), COALESCE(error_message, '') FROM sync_task_item "
      "WHERE task_id = ? ORDER BY id",
      [&](sqlite::Stmt& s) { s.Bind(task_id); },
      [&](const sqlite::Stmt& s) {
        items.push_back(TaskItem{s.Text(0), s.Text(1), s.Text(2), s.Int(3), s.Int(4) != 0, s.Text(5)});
      });
  if (!r) return Fail(r.error());
  return items;
}

// Reads the seven columns that FailedItemsSql selects, by position; post_done becomes true for any
// nonzero number.
Result<std::vector<FailedItem>> Store::QueryFailedItems(std::string_view sql, const Binder& bind) {
  std::vector<FailedItem> items;
  auto r = Query("storage: list failed items failed: %w", "storage: scan failed item failed: %w",
                 sql, bind, [&](const sqlite::Stmt& s) {
                   items.push_back(FailedItem{s.Int(0), s.Text(1), s.Text(2), s.Int(3),
                                              s.Int(4) != 0, s.Text(5), s.Text(6)});
                 });
  if (!r) return Fail(r.error());
  return items;
}

Result<std::vector<FailedItem>> Store::FailedItems(int limit, int64_t workspace_id) {
  if (limit <= 0) limit = 200;
  const bool select = SelectsWorkspace(workspace_id);
  // The condition must be present exactly when the workspace is bound, so both depend on the same
  // flag.
  return QueryFailedItems(FailedItemsSql(select ? "l.workspace_id = ?" : "", true),
                          [&](sqlite::Stmt& s) {
                            if (select) s.Bind(workspace_id, limit);
                            else s.Bind(limit);
                          });
}

// Unlike FailedItems, this has no limit and binds the workspace id as it is: 0 does not widen it
// to all workspaces. Rows with target folder -1 count along with those of the scope's folder, so a
// newer attempt stored under -1 replaces an older one of that folder. The scope's Instance plays
// no part.
Result<std::vector<FailedItem>> Store::FailedItemsInScope(const Scope& scope) {
  return QueryFailedItems(
      FailedItemsSql("l.source_id = ? AND l.workspace_id = ? AND "
                     "(l.target_folder_id = ? OR l.target_folder_id = -1)",
                     false),
      [&](sqlite::Stmt& s) { s.Bind(scope.SourceID, scope.WorkspaceID, scope.TargetFolderID); });
}

}  // namespace qb::storage
