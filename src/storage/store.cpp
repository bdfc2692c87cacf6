#include "storage/store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <optional>
#include <utility>

#include "base/files.h"
#include "base/place_file.h"
#include "storage/migrate.h"

namespace qb::storage {
namespace {

// The values PRAGMA synchronous reads back.
constexpr int64_t kSynchronousNormal = 1;

// While alive, every commit on `db` waits until the log is on the disk (with everything
// written before); afterwards commits only reach the log again.
class FlushedCommits {
 public:
  static Result<FlushedCommits> Begin(sqlite::Db& db) {
    if (auto r = db.Exec("PRAGMA synchronous = FULL"); !r) return Fail(r.error());
    return FlushedCommits(&db);
  }
  FlushedCommits(FlushedCommits&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
  FlushedCommits& operator=(FlushedCommits&&) = delete;
  ~FlushedCommits() {
    // A failure leaves commits flushed: slower, never less safe.
    if (db_) (void)db_->Exec("PRAGMA synchronous = NORMAL");
  }

 private:
  explicit FlushedCommits(sqlite::Db* db) : db_(db) {}
  sqlite::Db* db_;
};

// SQLite gives the -wal and -shm files the permissions of the database file, so creating the
// file owner-only before SQLite sees it keeps all three private. An existing file is left as
// it is.
Result<> CreateOwnerOnly(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::close(fd);
    return {};
  }
  if (errno == EEXIST) return {};
  return Fail(MakePathError("open", path, errno));
}

// The program's files that only a data directory in use holds: the vault's master key and the
// sealed session.
constexpr std::string_view kInUseMarkers[] = {"vault.key", "auth.tokens"};

// True when `path` is an empty file that the store cannot have left: its data directory is in
// use, and no write-ahead log holds what the file lacks. A new store is never left empty (see
// CreateStoreFile), so such a file lost its content.
bool EmptiedStore(const std::string& dir, const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != 0) return false;
  struct stat wal;
  if (::stat((path + "-wal").c_str(), &wal) == 0 && wal.st_size > 0) return false;
  for (std::string_view marker : kInUseMarkers) {
    if (PathExists(JoinPath(dir, marker))) return true;
  }
  return false;
}

// Makes a new, empty store at `path`: written under a temporary name until it holds its
// header, then given its name (never over a file that appeared meanwhile), so that an
// interrupted creation leaves no empty file where the store belongs. Owner read-write.
Result<> CreateStoreFile(const std::string& dir, const std::string& path) {
  const std::string tmp = path + ".creating";
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    if (auto r = RemoveFile(tmp + suffix); !r) return Fail(r.error());
  }
  if (auto r = CreateOwnerOnly(tmp); !r) return Fail(r.error());
  auto made = [&]() -> Result<> {
    {
      auto db = sqlite::Db::Open(tmp);
      if (!db) return Fail(db.error());
      // Switching to the log writes the file's header.
      if (auto mode = db->QueryText("PRAGMA journal_mode = WAL"); !mode) return Fail(mode.error());
      if (auto r = db->Close(); !r) return Fail(r.error());
    }
    int fd = ::open(tmp.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Fail(MakePathError("open", tmp, errno));
    const bool synced = ::fsync(fd) == 0;
    const int sync_err = errno;
    ::close(fd);
    if (!synced) return Fail(MakePathError("sync", tmp, sync_err));
    // A store that appeared meanwhile is kept and opened instead.
    auto placed = PlaceWithoutReplacing(tmp, path);
    if (!placed) return Fail(placed.error());
    return {};
  }();
  (void)RemoveFile(tmp);
  if (!made) return made;
  if (int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); fd >= 0) {
    (void)::fsync(fd);
    ::close(fd);
  }
  return {};
}

// Sets and checks the connection's settings. The file is only read before the journal mode is
// set, so a file that is not a database, or one of a newer shape, is refused untouched.
Result<> Configure(sqlite::Db& db, const std::string& path, int64_t busy_timeout_ms) {
  const int want_timeout = static_cast<int>(std::min<int64_t>(busy_timeout_ms, INT_MAX));
  if (auto r = db.SetBusyTimeout(want_timeout); !r)
    return Fail(Errorf("storage: set busy timeout failed: %w", r.error()));
  auto timeout = db.QueryInt("PRAGMA busy_timeout");
  if (!timeout) return Fail(Errorf("storage: set busy timeout failed: %w", timeout.error()));
  if (*timeout != want_timeout)
    return Fail(Errorf("storage: busy timeout is %d ms instead of %d ms", *timeout, want_timeout));

  // Reading the schema checks the file header and the schema pages.
  if (auto r = db.QueryInt("SELECT count(*) FROM sqlite_schema"); !r)
    return Fail(Errorf("storage: read database %s failed: %w", path, r.error()));
  auto version = internal::UserVersion(db);
  if (!version) return Fail(Errorf("storage: read database %s failed: %w", path, version.error()));
  if (*version > kSchemaVersion)
    return Fail(Errorf(
        "storage: database %s was written by a newer version of the program (schema %d, this "
        "program knows up to %d)",
        path, *version, kSchemaVersion));

  auto mode = db.QueryText("PRAGMA journal_mode = WAL");
  if (!mode) return Fail(Errorf("storage: enable WAL journal failed: %w", mode.error()));
  if (*mode != "wal")
    return Fail(Errorf("storage: enable WAL journal failed: journal mode is %q", *mode));

  // Commits reach the log without waiting for the disk; flushed writes ask for it one by one.
  if (auto r = db.Exec("PRAGMA synchronous = NORMAL"); !r)
    return Fail(Errorf("storage: set synchronous mode failed: %w", r.error()));
  auto sync = db.QueryInt("PRAGMA synchronous");
  if (!sync) return Fail(Errorf("storage: set synchronous mode failed: %w", sync.error()));
  if (*sync != kSynchronousNormal)
    return Fail(Errorf("storage: set synchronous mode failed: mode is %d instead of %d", *sync, kSynchronousNormal));

  if (auto r = db.Exec("PRAGMA foreign_keys = ON"); !r)
    return Fail(Errorf("storage: enable foreign keys failed: %w", r.error()));
  auto fk = db.QueryInt("PRAGMA foreign_keys");
  if (!fk) return Fail(Errorf("storage: enable foreign keys failed: %w", fk.error()));
  if (*fk != 1) return Fail(Error("storage: enable foreign keys failed: foreign keys are still off"));
  return {};
}

}  // namespace

const Error& ErrClosed() {
  static const Error err("database is closed");
  return err;
}

Result<std::unique_ptr<Store>> Open(std::string_view data_dir, std::string_view file_name,
                                    int64_t busy_timeout_ms) {
  const std::string dir(data_dir);
  if (auto r = MakeDirs(dir, 0700); !r)
    return Fail(Errorf("storage: create data directory failed: %w", r.error()));
  const std::string path = JoinPath(dir, file_name.empty() ? kDefaultFileName : file_name);
  if (busy_timeout_ms <= 0) busy_timeout_ms = kDefaultBusyTimeoutMs;

  if (EmptiedStore(dir, path))
    return Fail(Errorf("storage: database %s is empty although the data directory holds a session: the file "
                       "was damaged (move it aside to start over with an empty store)",
                       path));
  if (!PathExists(path)) {
    if (auto r = CreateStoreFile(dir, path); !r) return Fail(Errorf("storage: create database failed: %w", r.error()));
  }
  auto db = sqlite::Db::Open(path);
  if (!db) return Fail(Errorf("storage: open database failed: %w", db.error()));
  // On every failure below `db` closes the connection as it goes out of scope.
  if (auto r = Configure(*db, path, busy_timeout_ms); !r) return Fail(r.error());
  if (auto r = internal::Migrate(*db); !r) return Fail(r.error());
  return std::unique_ptr<Store>(new Store(std::move(*db), path));
}

Store::~Store() { (void)Close(); }

Result<> Store::Close() {
  std::lock_guard lock(mu_);
  if (auto r = db_.Close(); !r) return Fail(Errorf("storage: close database failed: %w", r.error()));
  return {};
}

Result<sqlite::Db*> Store::Conn() {
  if (!db_.IsOpen()) return Fail(ErrClosed());
  return &db_;
}

Result<int64_t> Store::Write(std::string_view fail_format, std::string_view sql,
                             const Binder& bind, Durability durability) {
  std::lock_guard lock(mu_);
  auto db = Conn();
  if (!db) return Fail(Errorf(fail_format, db.error()));
  std::optional<FlushedCommits> flushed;
  if (durability == Durability::kFlushed) {
    auto f = FlushedCommits::Begin(**db);
    if (!f) return Fail(Errorf(fail_format, f.error()));
    flushed.emplace(std::move(*f));
  }
  auto stmt = (*db)->PrepareCached(sql);
  if (!stmt) return Fail(Errorf(fail_format, stmt.error()));
  if (bind) bind(*stmt);
  if (auto r = stmt->Run(); !r) return Fail(Errorf(fail_format, r.error()));
  return (*db)->Changes();
}

Result<> Store::Query(std::string_view query_format, std::string_view scan_format,
                      std::string_view sql, const Binder& bind, const RowReader& read) {
  std::lock_guard lock(mu_);
  auto db = Conn();
  if (!db) return Fail(Errorf(query_format, db.error()));
  auto stmt = (*db)->PrepareCached(sql);
  if (!stmt) return Fail(Errorf(query_format, stmt.error()));
  if (bind) bind(*stmt);
  for (bool first = true;; first = false) {
    auto row = stmt->Step();
    if (!row) return Fail(Errorf(first ? query_format : scan_format, row.error()));
    if (!*row) return {};
    read(*stmt);
  }
}

Result<int64_t> Store::BackfillWorkspace(int64_t workspace_id) {
  if (workspace_id <= 0) return 0;
  std::lock_guard lock(mu_);
  auto db = Conn();
  if (!db) return Fail(Errorf("storage: begin workspace backfill failed: %w", db.error()));
  auto tx = sqlite::Tx::Begin(**db);
  if (!tx) return Fail(Errorf("storage: begin workspace backfill failed: %w", tx.error()));
  struct Target {
    std::string_view table;
    std::string_view sql;
  };
  static constexpr Target kTargets[] = {
      {"sync_mapping", "UPDATE sync_mapping SET workspace_id = ? WHERE workspace_id = 0"},
      {"folder_mapping", "UPDATE folder_mapping SET workspace_id = ? WHERE workspace_id = 0"},
      {"tag_mapping", "UPDATE tag_mapping SET workspace_id = ? WHERE workspace_id = 0"},
      {"sync_cursor", "UPDATE sync_cursor SET workspace_id = ? WHERE workspace_id = 0"},
      {"sync_task", "UPDATE sync_task SET workspace_id = ? WHERE workspace_id = 0"},
  };
  int64_t moved = 0;
  for (const auto& target : kTargets) {
    auto stmt = (*db)->PrepareCached(target.sql);
    if (!stmt)
      return Fail(Errorf("storage: backfill %s workspace failed: %w", target.table, stmt.error()));
    if (auto r = stmt->Bind(workspace_id).Run(); !r)
      return Fail(Errorf("storage: backfill %s workspace failed: %w", target.table, r.error()));
    moved += (*db)->Changes();
  }
  // The kept latest attempts follow their tasks; a unit with attempts in both workspaces keeps
  // the later one.
  auto merge = (*db)->PrepareCached(
      "INSERT INTO sync_item_latest (source_id, workspace_id, source_key, target_folder_id, item_id) "
      "SELECT source_id, ?, source_key, target_folder_id, item_id FROM sync_item_latest WHERE workspace_id = 0 "
      "ON CONFLICT (source_id, workspace_id, source_key, target_folder_id) "
      "DO UPDATE SET item_id = max(item_id, excluded.item_id)");
  if (!merge) return Fail(Errorf("storage: backfill %s workspace failed: %w", "sync_item_latest", merge.error()));
  if (auto r = merge->Bind(workspace_id).Run(); !r)
    return Fail(Errorf("storage: backfill %s workspace failed: %w", "sync_item_latest", r.error()));
  if (auto r = (*db)->Exec("DELETE FROM sync_item_latest WHERE workspace_id = 0"); !r)
    return Fail(Errorf("storage: backfill %s workspace failed: %w", "sync_item_latest", r.error()));
  if (auto r = tx->Commit(); !r)
    return Fail(Errorf("storage: commit workspace backfill failed: %w", r.error()));
  return moved;
}

}  // namespace qb::storage
