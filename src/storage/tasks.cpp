// Task records and their item rows.
#include "storage/store.h"

#include <algorithm>
#include <array>
#include <bit>

namespace qb::storage {

// Inserts the row as 'running' and returns its row id, the task_id that the item writes and
// FinishTask take. The lock is taken before the connection is fetched, because another insert on
// the same connection before the last line would change what LastInsertRowid reports.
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

// The four counts are absolute and replace the stored ones, so repeating a call with the same
// numbers changes nothing. SQLite does not treat an UPDATE that matches no row as an error.
Result<> Store::UpdateTaskCounts(int64_t task_id, int64_t total, int64_t uploaded,
                                 int64_t skipped, int64_t failed) {
  auto r = Write("storage: update task count failed: %w",
                 "UPDATE sync_task SET total_items = ?, uploaded_items = ?, skipped_items = ?, "
                 "failed_items = ? WHERE id = ?",
                 [&](sqlite::Stmt& s) { s.Bind(total, uploaded, skipped, failed, task_id); });
  if (!r) return Fail(r.error());
  return {};
}

// Stamps the end in local time, as started_at is. The statement does not look at the current
// status, so a second call overwrites the status, message and end time of the first.
Result<> Store::FinishTask(int64_t task_id, std::string_view status, std::string_view error_text) {
  auto r = Write("storage: finish task failed: %w",
                 "UPDATE sync_task SET status = ?, error_message = ?, "
                 "finished_at = datetime('now', 'localtime') WHERE id = ?",
                 [&](sqlite::Stmt& s) {
                   // Bound by number because the second parameter is either text or NULL; an empty
                   // error text is stored as NULL.
                   s.BindText(1, status).BindInt(3, task_id);
                   if (error_text.empty()) s.BindNull(2);
                   else s.BindText(2, error_text);
                 });
  if (!r) return Fail(r.error());
  return {};
}

// Closes the tasks still marked 'running' whatever their scope, so it must not be called while a
// run is in progress: that run's task would be marked too.
Result<int64_t> Store::MarkInterrupted() {
  // NULLIF turns an empty message into NULL and COALESCE then supplies the default text, so a
  // message or end time already stored is kept. Rows changed here no longer match the WHERE, so a
  // repeat leaves them alone.
  return Write("storage: mark interrupted failed: %w",
               "UPDATE sync_task SET status = 'interrupted', "
               "error_message = COALESCE(NULLIF(error_message, ''), "
               "'application exited before the task finished'), "
               "finished_at = COALESCE(finished_at, datetime('now', 'localtime')) "
               "WHERE status = 'running'",
               nullptr);
}

namespace {

// A group of task items is written in statements of 64, 32, ..., 2 and 1 rows: few statements,
// and few statement texts to compile.
constexpr int kGroupStatements = 7;
// 1 << 6 = 64 rows, which at seven parameters each makes 448 in the largest statement. Each step
// added to kGroupStatements doubles that, and SQLite limits the parameters of one statement.
constexpr size_t kMaxRowsPerStatement = size_t{1} << (kGroupStatements - 1);
// Must equal the placeholders per row in BuildUpsertTaskItemSql and the slots BindTaskItem fills,
// since UpsertTaskItems computes where each row starts from it.
constexpr int kParamsPerRow = 7;

// The upsert of `rows` items in one statement. SQLite takes its rows one after the other, each
// as a statement of its own would (a key met again replaces what the earlier row wrote), and
// does the statement's fixed work (the id sequence, the schema check) once for all of them.
std::string BuildUpsertTaskItemSql(size_t rows) {
  std::string sql =
      "INSERT INTO sync_task_item (task_id, source_key, title, status, literature_id, post_done, "
      "error_message) VALUES ";
  for (size_t i = 0; i < rows; ++i) sql += i == 0 ? "(?, ?, ?, ?, ?, ?, ?)" : ", (?, ?, ?, ?, ?, ?, ?)";
  // The conflict target needs a unique key on (task_id, source_key). On a clash the row is updated
  // in place and all its listed columns but the key take the new values, NULL and empty ones
  // included.
  sql +=
      " ON CONFLICT (task_id, source_key) DO UPDATE SET title = excluded.title, "
      "status = excluded.status, literature_id = excluded.literature_id, "
      "post_done = excluded.post_done, error_message = excluded.error_message";
  return sql;
}

// The upsert of `rows` items, `rows` a power of two up to kMaxRowsPerStatement.
const std::string& UpsertTaskItemSql(size_t rows) {
  // Built once, on first use; C++ makes this initialisation thread-safe.
  static const std::array<std::string, kGroupStatements> texts = [] {
    std::array<std::string, kGroupStatements> built;
    for (int i = 0; i < kGroupStatements; ++i) built[i] = BuildUpsertTaskItemSql(size_t{1} << i);
    return built;
  }();
  // The number of trailing zero bits is the exponent: 1 gives index 0, 8 gives 3, 64 gives 6. A
  // count of 6 would pick the two-row text, and 0 would index past the array.
  return texts[static_cast<size_t>(std::countr_zero(rows))];
}

// Binds one item to the row of an upsert whose parameters start at `first`: no literature (0)
// and no error text ("") as NULL.
void BindTaskItem(sqlite::Stmt& s, int first, int64_t task_id, std::string_view key, std::string_view status,
                  int64_t literature_id, std::string_view error_text, bool post_done, std::string_view title) {
  // Slots follow the column list, not the argument order, so title comes third. For the third row
  // of a group `first` is 15, the key is 16 and the error text 21.
  s.BindInt(first, task_id).BindText(first + 1, key).BindText(first + 2, title).BindText(first + 3, status);
  // NULL is bound explicitly, since SQLite keeps earlier bindings across a reset and a reused
  // statement could otherwise carry an old value.
  if (literature_id == 0) s.BindNull(first + 4);
  else s.BindInt(first + 4, literature_id);
  s.BindInt(first + 5, post_done ? 1 : 0);
  if (error_text.empty()) s.BindNull(first + 6);
  else s.BindText(first + 6, error_text);
}

}  // namespace

// Writes a single item through the one-row text and lets the caller choose the durability, which
// the grouped UpsertTaskItems does not offer.
Result<> Store::UpsertTaskItemPost(int64_t task_id, std::string_view key, std::string_view status,
                                   int64_t literature_id, std::string_view error_text,
                                   bool post_done, std::string_view title, Durability durability) {
  auto r = Write(
      "storage: write task item failed: %w", UpsertTaskItemSql(1),
      [&](sqlite::Stmt& s) { BindTaskItem(s, 1, task_id, key, status, literature_id, error_text, post_done, title); },
      durability);
  if (!r) return Fail(r.error());
  return {};
}

// All groups share one transaction, committed after the last of them, so a failing group returns
// before the commit. An empty list returns before the lock or the database is touched.
Result<> Store::UpsertTaskItems(int64_t task_id, const std::vector<TaskItem>& items) {
  if (items.empty()) return {};
  std::lock_guard lock(mu_);
  auto db = Conn();
  if (!db) return Fail(Errorf("storage: write task item failed: %w", db.error()));
  auto tx = sqlite::Tx::Begin(**db);
  if (!tx) return Fail(Errorf("storage: write task item failed: %w", tx.error()));
  for (size_t at = 0; at < items.size();) {
    // The largest power of two that fits, as only those have a statement text: 100 items go as 64,
    // 32 and 4.
    const size_t rows = std::bit_floor(std::min(items.size() - at, kMaxRowsPerStatement));
    auto stmt = (*db)->PrepareCached(UpsertTaskItemSql(rows));
    if (!stmt) return Fail(Errorf("storage: write task item failed: %w", stmt.error()));
    for (size_t i = 0; i < rows; ++i) {
      const TaskItem& item = items[at + i];
      // SQLite numbers parameters from 1, so row 0 starts at 1 and row 63 at 442.
      BindTaskItem(*stmt, static_cast<int>(i) * kParamsPerRow + 1, task_id, item.SourceKey, item.Status,
                   item.LiteratureID, item.Message, item.PostDone, item.Title);
    }
    if (auto r = stmt->Run(); !r) return Fail(Errorf("storage: write task item failed: %w", r.error()));
    at += rows;
  }
  if (auto r = tx->Commit(); !r) return Fail(Errorf("storage: write task item failed: %w", r.error()));
  return {};
}

// The upsert writes the false flag and the empty title too, so on an existing row they replace the
// stored ones.
Result<> Store::UpsertTaskItem(int64_t task_id, std::string_view key, std::string_view status,
                               int64_t literature_id, std::string_view error_text) {
  return UpsertTaskItemPost(task_id, key, status, literature_id, error_text, false, "");
}

// No match gives an empty set, which is a success; on an error the keys gathered so far are
// dropped.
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
