// The local database: what was uploaded for which scope, where incremental reading stands, the
// history of sync tasks with their items and run logs, and the user settings.
//
// One `Store` per process, shared by the application service and the sync engine. It owns one
// SQLite connection; one mutex is held for each whole statement and each whole transaction, so
// every method may be called from any thread and callers simply wait for each other. Nothing
// is ever cancelled; SQLite's busy time-out covers locks held by another process. Each
// statement is compiled once per connection and kept.
//
// Every error begins with "storage: ", names the step and keeps the SQLite error as its cause
// (with a `sqlite::SqliteError` payload). A lookup gives std::nullopt for a missing row, never
// an error. Writes are single statements, or one transaction where several rows change
// together, so a failed write changes nothing. After Close every method fails with
// "...: database is closed".
//
// Durability. The file is kept in WAL mode with synchronous=NORMAL:
// - An application crash (a fault, a kill, an exit without Close) loses nothing: every write
//   is in the write-ahead log when its call returns, and the next Open replays it.
// - A power loss or an operating-system crash may lose the newest routine writes, those made
//   since the log was last flushed to the disk. The log is flushed by every Durability::kFlushed
//   write and at every checkpoint. What survives is always every write up to some point, in
//   the order they were made: a loss never takes an earlier write and keeps a later one, and
//   never half of a transaction.
// - A Durability::kFlushed write is on the disk, together with every write before it, when its
//   call returns. The sync engine makes with it the writes that creating each cloud record and
//   folder exactly once depends on (the trace of a literature add written before the add is
//   sent, the item mapping after the add, the folder mapping after a folder add), so that they
//   hold before its next cloud call whatever happens to the machine afterwards.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "sqlite/sqlite.h"
#include "storage/records.h"

namespace qb::storage {

inline constexpr std::string_view kDefaultFileName = "quillbridge.db";
inline constexpr int64_t kDefaultBusyTimeoutMs = 5000;
// The shape of the files this program writes (kept in the file's user_version). A file with a
// higher number was written by a newer program and is refused without being touched.
inline constexpr int64_t kSchemaVersion = 1;

class Store;

// How far a write has gone when its call returns (see "Durability" above).
enum class Durability {
  kRoutine,  // in the write-ahead log: kept through an application crash
  kFlushed,  // also on the disk, with every earlier write: kept through a power loss
};

// "database is closed": the cause of every failure of a closed store.
const Error& ErrClosed();

// Opens (creating when missing) the database `file_name` in `data_dir` and brings it to the
// current shape. The folder is created owner-only with its parents; a new file and its -wal and
// -shm files are owner read-write. An empty `file_name` means "quillbridge.db"; a busy
// time-out of 0 or less means 5000 ms. The connection runs in WAL mode with synchronous=NORMAL
// and foreign keys enforced; each setting is checked after it is made.
// A new file is made under a temporary name and put in place once it holds its header, so no
// creation, however it is cut short, leaves an empty file where the store belongs.
// Fails, leaving no open handle, when the folder or file cannot be made, the file is not a
// database, was written by a newer program, or a migration step fails; and when the file is
// empty (with no write-ahead log) while the data directory holds the vault ("vault.key") or the
// session ("auth.tokens"): a store of a directory in use that lost its content, not a new one.
// A file that is not a database, is of a newer shape or was emptied is left byte for byte as it
// was.
Result<std::unique_ptr<Store>> Open(std::string_view data_dir, std::string_view file_name,
                                    int64_t busy_timeout_ms);

class Store {
 public:
  ~Store();  // closes the connection when Close was not called
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Closes the connection and gives its error; a second Close gives no error.
  Result<> Close();
  // The database file's path.
  const std::string& Path() const { return path_; }

  // Moves every row of workspace 0 (item, folder and tag mappings, cursors, tasks) into
  // `workspace_id`, all or nothing, and gives the number of rows moved. An id of 0 or less
  // changes nothing and gives 0. A row whose key already exists in that workspace fails the
  // whole backfill on the uniqueness constraint.
  Result<int64_t> BackfillWorkspace(int64_t workspace_id);

  // Gives the records of workspace `workspace_id` that source `source_id` stored under any of
  // `former` (other identities of the same library) to `instance`: item, folder and tag
  // mappings and cursors, all or nothing, and gives the number of rows moved. A row whose key
  // `instance` has already stays where it is, so the library keeps what its current identity
  // wrote. Runs no write when there is nothing to move. Tasks keep the identity they ran with.
  Result<int64_t> AdoptInstances(std::string_view source_id, int64_t workspace_id, std::string_view instance,
                                 const std::vector<std::string>& former);

  // Whether source `source_id` stored any item, folder or tag mapping or any cursor of
  // workspace `workspace_id` under `instance`.
  Result<bool> HasLibraryRecords(std::string_view source_id, int64_t workspace_id, std::string_view instance);
  // The unit keys of the item mappings that source `source_id` stored in workspace
  // `workspace_id` under identities other than `instance`, by identity (every target folder's,
  // in no particular order; empty when there are none).
  Result<std::map<std::string, std::vector<std::string>>> OtherInstancesMappingKeys(std::string_view source_id,
                                                                                    int64_t workspace_id,
                                                                                    std::string_view instance);
  // Gives `instance` every item, folder and tag mapping that source `source_id` stored in
  // workspace `workspace_id` under `donor`, and deletes `donor`'s cursors there, all or nothing;
  // gives the number of mappings moved. Only an `instance` without any record there (see
  // HasLibraryRecords) takes them: otherwise nothing changes and 0 is given. The cursors are
  // not moved, because they say how far another library's own changes were read; `donor` keeps
  // nothing, so a library that syncs under it again reads itself whole.
  Result<int64_t> TakeOverInstance(std::string_view source_id, int64_t workspace_id, std::string_view instance,
                                   std::string_view donor);

  // ---- Item mappings, keyed by SourceID, Instance, WorkspaceID, TargetFolderID and the unit key.
  Result<std::optional<MappingPost>> GetMappingPost(const Scope& scope, std::string_view key);
  Result<std::optional<Mapping>> GetMapping(const Scope& scope, std::string_view key);
  // The whole mapping, fingerprint included, in one look-up.
  Result<std::optional<MappingRecord>> GetMappingRecord(const Scope& scope, std::string_view key);
  // Every item mapping of the scope (its four ids), whole, by unit key, in one statement.
  Result<std::map<std::string, MappingRecord, std::less<>>> ListMappingRecords(const Scope& scope);
  // The same mappings handed to `visit` one by one, in no particular order, with the store's
  // lock held (`visit` must not call the store). After an error `visit` may have seen some.
  Result<> VisitMappingRecords(const Scope& scope,
                               const std::function<void(std::string key, MappingRecord record)>& visit);
  // Inserts the mapping or updates literature id, version, flag and time of an existing one;
  // an existing row keeps its id and attachment fingerprint (a new row starts without one).
  Result<> SetMappingPost(const Scope& scope, std::string_view key, int64_t literature_id,
                          int64_t source_version, bool post_done,
                          Durability durability = Durability::kRoutine);
  // SetMappingPost with post-processing done.
  Result<> SetMapping(const Scope& scope, std::string_view key, int64_t literature_id,
                      int64_t source_version);
  Result<std::optional<AttachmentFingerprint>> GetMappingAttachment(const Scope& scope,
                                                                    std::string_view key);
  // Updates the fingerprint of an existing mapping; without a mapping nothing changes and no
  // error is given.
  Result<> SetMappingAttachment(const Scope& scope, std::string_view key, std::string_view md5,
                                int64_t size, int64_t mod_time);
  Result<> DeleteMapping(const Scope& scope, std::string_view key);
  // Deletes every item mapping of that source and instance, in all workspaces and folders.
  Result<> DeleteMappingsByInstance(std::string_view source_id, std::string_view instance);
  // Item mappings of scope.SourceID, of scope.Instance only when it is not empty, of
  // scope.WorkspaceID only when it is above 0; the target folder plays no part.
  Result<int64_t> MappingCount(const Scope& scope);
  // The same count restricted to mappings whose post-processing is outstanding.
  Result<int64_t> MappingPendingPostCount(const Scope& scope);

  // ---- Folder mappings, keyed by SourceID, Instance, WorkspaceID and the mapped key (the
  // target folder is not part of the key: callers fold it into the mapped key).
  Result<std::optional<int64_t>> GetFolderMapping(const Scope& scope, std::string_view key);
  Result<> SetFolderMapping(const Scope& scope, std::string_view key, int64_t folder_id,
                            Durability durability = Durability::kRoutine);
  // Mapped key -> folder id of the scope's source, instance and workspace (empty when none).
  Result<std::map<std::string, int64_t>> ListFolderMappings(const Scope& scope);

  // ---- Tag mappings, keyed by SourceID, Instance, WorkspaceID and the exact tag name.
  Result<std::optional<int64_t>> GetTagMapping(const Scope& scope, std::string_view name);
  Result<> SetTagMapping(const Scope& scope, std::string_view name, int64_t tag_id);
  Result<std::map<std::string, int64_t>> ListTagMappings(const Scope& scope);

  // ---- Cursors, keyed by SourceID, Instance, WorkspaceID and TargetFolderID.
  // The stored cursor, or the zero cursor when the scope has none.
  Result<Cursor> GetCursor(const Scope& scope);
  // Stores all three values, replacing an earlier cursor of the scope.
  Result<> SetCursor(const Scope& scope, const Cursor& cursor);
  Result<> DeleteCursor(const Scope& scope);

  // ---- Tasks.
  // A new task of `mode` with status "running", started now; gives its id. The row keeps the
  // scope's source, instance, workspace, target folder id and target folder label.
  Result<int64_t> CreateTask(std::string_view mode, const Scope& scope);
  // Sets the four counters; an unknown task id changes nothing and is no error.
  Result<> UpdateTaskCounts(int64_t task_id, int64_t total, int64_t uploaded, int64_t skipped,
                            int64_t failed);
  // Sets status, error text (none when empty) and finish time, also on a finished task.
  Result<> FinishTask(int64_t task_id, std::string_view status, std::string_view error_text);
  // Turns every "running" task into "interrupted", keeping an error text and finish time it
  // already has; gives the number of tasks changed.
  Result<int64_t> MarkInterrupted();

  // ---- Task items, keyed by task id and unit key.
  // Inserts the item or replaces every field of an existing one, which keeps its id and so its
  // place in the task's order. A literature id of 0 and an empty error text are stored as none.
  // An unknown task id fails on the foreign key.
  Result<> UpsertTaskItemPost(int64_t task_id, std::string_view key, std::string_view status,
                              int64_t literature_id, std::string_view error_text,
                              bool post_done, std::string_view title,
                              Durability durability = Durability::kRoutine);
  // UpsertTaskItemPost for each item in order (its SourceKey, Status, LiteratureID, Message,
  // PostDone and Title), in one transaction: all or nothing.
  Result<> UpsertTaskItems(int64_t task_id, const std::vector<TaskItem>& items);
  // UpsertTaskItemPost with post-processing not done and an empty title.
  Result<> UpsertTaskItem(int64_t task_id, std::string_view key, std::string_view status,
                          int64_t literature_id, std::string_view error_text);
  // Unit keys of the task's items with exactly that status.
  Result<std::set<std::string>> ListTaskItemsByStatus(int64_t task_id, std::string_view status);

  // ---- Settings (keys and values stored exactly as given).
  Result<> SetConfig(std::string_view key, std::string_view value);
  Result<std::optional<std::string>> GetConfig(std::string_view key);
  // Every setting, key -> value (empty when none).
  Result<std::map<std::string, std::string>> AllConfig();

  // ---- History. A workspace id above 0 selects that workspace's tasks, 0 or less all tasks.
  Result<storage::SyncStats> SyncStats(int64_t workspace_id);
  // Tasks newest first; a limit below 1 means 200.
  Result<std::vector<Task>> ListTasks(int limit, int64_t workspace_id);
  // The newest task, running ones included.
  Result<std::optional<Task>> LatestTask(int64_t workspace_id);
  Result<std::optional<Task>> GetTask(int64_t task_id);
  // The task's items in the order they were first written.
  Result<std::vector<TaskItem>> TaskItems(int64_t task_id);
  // Items whose latest attempt (the newest item row of the same unit key among the selected
  // tasks) failed, newest first; a limit of 0 or less means 200. Source, instance and target
  // folder play no part: this is the history's view.
  Result<std::vector<FailedItem>> FailedItems(int limit, int64_t workspace_id);
  // Every item whose latest attempt within the scope failed, newest first, without a limit.
  // The scope is scope.SourceID, scope.WorkspaceID and scope.TargetFolderID, compared with the
  // scope each task was created with; the instance plays no part, because the two reading
  // channels of one library have different instance ids. Tasks stored before target folder
  // ids were kept belong to every target folder, so none of their failures is lost.
  // The latest attempt of each unit key is kept as items are written, so the cost follows the
  // number of units of the scope, not the number of tasks ever run.
  Result<std::vector<FailedItem>> FailedItemsInScope(const Scope& scope);

  // ---- Run logs.
  // Replaces the task's saved lines with `lines`, in their order, all or nothing: on failure
  // the task keeps the lines it had.
  Result<> SaveTaskLogs(int64_t task_id, const std::vector<TaskLog>& lines);
  // The task's lines in writing order.
  Result<std::vector<TaskLog>> TaskLogs(int64_t task_id);

 private:
  friend Result<std::unique_ptr<Store>> Open(std::string_view, std::string_view, int64_t);
  Store(sqlite::Db db, std::string path) : db_(std::move(db)), path_(std::move(path)) {}

  using Binder = std::function<void(sqlite::Stmt&)>;
  using RowReader = std::function<void(const sqlite::Stmt&)>;

  // The open connection, or ErrClosed. Callers hold mu_.
  Result<sqlite::Db*> Conn();
  // Runs one statement that returns no rows and gives the number of rows it changed; a failure
  // is wrapped with `fail_format` (one %w).
  Result<int64_t> Write(std::string_view fail_format, std::string_view sql, const Binder& bind,
                        Durability durability = Durability::kRoutine);
  // Runs one query and hands every row to `read`. A statement that cannot run is wrapped with
  // `query_format`, a failure after the first row with `scan_format` (one %w each).
  Result<> Query(std::string_view query_format, std::string_view scan_format,
                 std::string_view sql, const Binder& bind, const RowReader& read);
  Result<int64_t> CountMappings(const Scope& scope, bool pending_only,
                                std::string_view fail_format);
  Result<std::vector<Task>> QueryTasks(std::string_view query_format, std::string_view sql,
                                       const Binder& bind);
  Result<std::vector<FailedItem>> QueryFailedItems(std::string_view sql, const Binder& bind);

  std::mutex mu_;
  sqlite::Db db_;
  std::string path_;
};

}  // namespace qb::storage
