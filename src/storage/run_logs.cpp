// Saved run logs: the lines of a task's run log, kept when the task ends.
#include "storage/store.h"

namespace qb::storage {

Result<> Store::SaveTaskLogs(int64_t task_id, const std::vector<TaskLog>& lines) {
  // The lock is held for the whole transaction: no other caller's statement can land inside
  // it and be rolled back with it.
  std::lock_guard lock(mu_);
  auto db = Conn();
  if (!db) return Fail(Errorf("storage: begin task log write failed: %w", db.error()));
  auto tx = sqlite::Tx::Begin(**db);
  if (!tx) return Fail(Errorf("storage: begin task log write failed: %w", tx.error()));

  auto clear = (*db)->PrepareCached("DELETE FROM sync_task_log WHERE task_id = ?");
  if (!clear) return Fail(Errorf("storage: clear task log failed: %w", clear.error()));
  if (auto r = clear->Bind(task_id).Run(); !r)
    return Fail(Errorf("storage: clear task log failed: %w", r.error()));

  auto insert =
      (*db)->PrepareCached("INSERT INTO sync_task_log (task_id, at, level, text) VALUES (?, ?, ?, ?)");
  if (!insert) return Fail(Errorf("storage: prepare task log failed: %w", insert.error()));
  for (const auto& line : lines) {
    insert->Reset();
    if (auto r = insert->Bind(task_id, line.At, line.Level, line.Text).Run(); !r)
      return Fail(Errorf("storage: write task log failed: %w", r.error()));
  }
  if (auto r = tx->Commit(); !r)
    return Fail(Errorf("storage: commit task log failed: %w", r.error()));
  return {};
}

Result<std::vector<TaskLog>> Store::TaskLogs(int64_t task_id) {
  std::vector<TaskLog> lines;
  auto r = Query("storage: list task log failed: %w", "storage: scan task log failed: %w",
                 "SELECT at, level, text FROM sync_task_log WHERE task_id = ? ORDER BY id",
                 [&](sqlite::Stmt& s) { s.Bind(task_id); },
                 [&](const sqlite::Stmt& s) { lines.push_back(TaskLog{s.Text(0), s.Text(1), s.Text(2)}); });
  if (!r) return Fail(r.error());
  return lines;
}

}  // namespace qb::storage
