#include "datasource/zotero/snapshot.h"

#include <cerrno>
#include <climits>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>

#include "base/files.h"
#include "base/format.h"
#include "datasource/zotero/local_attachment.h"
#include "datasource/zotero/snapshot_files.h"
#include "datasource/zotero/snapshot_reader.h"

namespace qb::datasource::zotero {
namespace {

const Error& ErrSessionClosed() {
  static const Error e("zotero: snapshot session closed");
  return e;
}

// Errors of the copy carry SQLite's message as it stands.
sqlite::OpenOptions CopyOptions(sqlite::Access access) { return {access, sqlite::ErrorText::kMessage}; }

// Lets SQLite roll back a transaction that Zotero had not finished when its rollback journal
// was copied: a read-only connection refuses a database with such a journal, so the private
// copy is opened writable once and read, which restores the last committed state.
Result<> RecoverInterruptedTransaction(const std::string& copy) {
  auto db = sqlite::Db::Open(copy, CopyOptions(sqlite::Access::kReadWrite));
  if (!db) return Fail(db.error());
  if (auto r = db->QueryInt("SELECT COUNT(*) FROM sqlite_master"); !r) return Fail(r.error());
  return db->Close();
}

// Opens the copy read-only and query-only, and checks that both settings took.
Result<sqlite::Db> OpenReadOnly(const std::string& copy) {
  auto db = sqlite::Db::Open(copy, CopyOptions(sqlite::Access::kReadOnly));
  if (!db) return Fail(db.error());
  if (auto r = db->Exec("PRAGMA query_only = 1; PRAGMA busy_timeout = 3000;"); !r) return Fail(r.error());
  auto query_only = db->QueryInt("PRAGMA query_only");
  if (!query_only) return Fail(query_only.error());
  auto busy = db->QueryInt("PRAGMA busy_timeout");
  if (!busy) return Fail(busy.error());
  if (*query_only != 1 || *busy != 3000) return Fail(Error("query_only or busy_timeout did not take"));
  // The copy is the session's alone and never changes: one read transaction for the whole
  // session spares every statement taking and dropping the file lock and re-checking the file.
  if (auto r = db->Exec("BEGIN"); !r) return Fail(r.error());
  return std::move(*db);
}

// The server id the library keeps, or "" when it keeps none (a database without the settings
// table keeps none either).
Result<std::string> StoredServerID(sqlite::Db& db) {
  auto stmt = db.Prepare("SELECT value FROM settings WHERE setting = 'localAPI' AND key = 'serverID'");
  if (!stmt) return std::string();
  auto row = stmt->Step();
  if (!row) return Fail(row.error());
  return *row ? stmt->Text(0) : std::string();
}

// The error of `path`, whose status gave `err`, when it is a symbolic link to nothing: the
// library's file is there, what it points to is not, so it is no missing file.
std::optional<Error> DanglingLinkError(const std::string& path, int err) {
  struct stat st;
  if (err != ENOENT || ::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return std::nullopt;
  std::string target(PATH_MAX, '\0');
  const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
  if (n <= 0) return std::nullopt;
  target.resize(static_cast<size_t>(n));
  if (!IsAbsPath(target)) target = JoinPath(DirName(path), target);
  std::string text = Sprintf("%s is a symbolic link to %s, which leads to no file", path, target);
  return Error::Typed(DanglingDatabaseLink{path, std::move(target)}, std::move(text));
}

}  // namespace

SnapshotLibrary::SnapshotLibrary(sqlite::Db db, std::string tmp_dir, SnapshotHold hold, std::string src_dir)
    : db_(std::move(db)), tmp_dir_(std::move(tmp_dir)), hold_(std::move(hold)), src_dir_(std::move(src_dir)) {}

SnapshotLibrary::~SnapshotLibrary() { (void)Close(); }

Result<> SnapshotLibrary::Close() {
  if (closed_) return {};
  closed_ = true;
  reader_.reset();  // finalises its statements before the connection closes
  Result<> closed = db_.Close();
  Result<> removed = RemoveAll(tmp_dir_);
  hold_ = SnapshotHold();
  if (!closed) return closed;
  if (!removed) return Fail(Errorf("zotero: remove snapshot directory failed: %w", removed.error()));
  return {};
}

Result<std::vector<Collection>> SnapshotLibrary::Collections(const Context& ctx) {
  if (closed_) return Fail(ErrSessionClosed());
  return reader_->Collections(ctx);
}

std::string SnapshotLibrary::Instance() const { return identity_.instance; }

std::vector<std::string> SnapshotLibrary::FormerInstances() const { return identity_.former; }

Result<ItemPage> SnapshotLibrary::Items(const Context& ctx, int64_t since, int start, int limit) {
  if (closed_) return Fail(ErrSessionClosed());
  return reader_->Items(ctx, since, start, limit);
}

Result<OpenedAttachment> SnapshotLibrary::OpenAttachment(const Context& ctx, const AttachmentRef& ref) {
  if (auto err = ctx.Err()) return Fail(*err);
  if (ref.path.empty()) return Fail(Error("zotero: snapshot attachment missing local path"));
  return OpenLocalAttachment(ref.path);
}

Result<std::unique_ptr<SnapshotLibrary>> OpenSnapshot(const std::string& given_dir) {
  // Stored files are found under the data directory: a relative one must not depend on where
  // the working directory is when a file is opened later.
  auto absolute = AbsPath(given_dir);
  const std::string data_dir = absolute ? *absolute : given_dir;
  std::string source = JoinPath(data_dir, kDatabaseFileName);
  struct stat st;
  if (::stat(source.c_str(), &st) != 0) {
    const int err = errno;
    if (auto dangling = DanglingLinkError(source, err)) return Fail(Errorf("zotero: snapshot source not found: %w", *dangling));
    return Fail(Errorf("zotero: snapshot source not found: %w", MakePathError("stat", source, err)));
  }

  auto dir = MakeSnapshotDir();
  if (!dir) return Fail(dir.error());
  auto hold = SnapshotHold::Take(*dir);
  if (!hold) {
    (void)RemoveAll(*dir);
    return Fail(hold.error());
  }
  auto copied = CopyDatabaseFiles(source, *dir);
  if (!copied) {
    (void)RemoveAll(*dir);
    return Fail(copied.error());
  }
  std::string copy = JoinPath(*dir, kDatabaseFileName);
  auto open_failed = [&](const Error& cause) {
    (void)RemoveAll(*dir);
    return Fail(Errorf("zotero: open snapshot failed: %w", cause));
  };
  bool has_journal = std::find(copied->begin(), copied->end(), std::string(kDatabaseFileName) + "-journal") != copied->end();
  if (has_journal) {
    if (auto r = RecoverInterruptedTransaction(copy); !r) return open_failed(r.error());
  }
  auto db = OpenReadOnly(copy);
  if (!db) return open_failed(db.error());

  std::unique_ptr<SnapshotLibrary> library(new SnapshotLibrary(std::move(*db), *dir, std::move(*hold), data_dir));
  auto discard = [&library](const Error& cause) {
    library.reset();  // closes the copy and deletes the folder
    return Fail(Errorf("zotero: open snapshot failed: %w", cause));
  };
  auto server_id = StoredServerID(library->db_);
  if (!server_id) return discard(server_id.error());
  auto reader = SnapshotReader::Create(library->db_, data_dir);
  if (!reader) return discard(reader.error());
  library->reader_ = std::move(*reader);
  library->identity_ = IdentifyLibrary(*server_id, given_dir);
  return library;
}

}  // namespace qb::datasource::zotero
