#include "sqlite/sqlite.h"

#include <sqlite3.h>

#include <functional>
#include <unordered_map>
#include <utility>

#include "base/format.h"

namespace qb::sqlite {
namespace {

// The error of a failed call that returned `rc` on connection `db` (which may be null).
Error LastError(sqlite3* db, int rc, ErrorText style) {
  int extended = rc;
  std::string message;
  // A call that failed before touching the connection (a bind out of range) may leave the
  // connection's own code at "not an error"; the result code's text is the truth then.
  if (db && sqlite3_errcode(db) != SQLITE_OK) {
    extended = sqlite3_extended_errcode(db);
    message = sqlite3_errmsg(db);
  } else {
    message = sqlite3_errstr(rc);
  }
  std::string text = style == ErrorText::kMessageAndCode ? Sprintf("%s (%d)", message, extended) : message;
  return Error::Typed(SqliteError{extended & 0xff, extended}, std::move(text));
}

int OpenFlags(Access access) {
  // Each connection is used by one thread at a time and shares no cache with another.
  const int common = SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_PRIVATECACHE;
  switch (access) {
    case Access::kReadWriteCreate: return SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | common;
    case Access::kReadWrite: return SQLITE_OPEN_READWRITE | common;
    case Access::kReadOnly: return SQLITE_OPEN_READONLY | common;
  }
  return SQLITE_OPEN_READONLY | common;
}

}  // namespace

namespace internal {

// One kept statement of a connection.
struct CachedStmt {
  sqlite3_stmt* stmt = nullptr;
  bool in_use = false;
};

// The kept statements of one connection, by their SQL text. Shared with the statements handed
// out, so that one outliving its connection is finalised instead of coming back.
struct StmtCache {
  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  // Nodes stay where they are when the map grows, so a CachedStmt* stays valid.
  std::unordered_map<std::string, CachedStmt, TextHash, std::equal_to<>> by_text;
  bool dropped = false;  // the connection is gone or going: nothing comes back any more

  void FinalizeIdle() {
    for (auto it = by_text.begin(); it != by_text.end();) {
      if (it->second.in_use) {
        ++it;
        continue;
      }
      sqlite3_finalize(it->second.stmt);
      it = by_text.erase(it);
    }
  }
};

}  // namespace internal

bool HasCode(const Error& e, int code) {
  const auto* se = e.As<SqliteError>();
  return se && se->code == code;
}

// ---- Stmt ----

Stmt::~Stmt() { Finalize(); }

Stmt::Stmt(Stmt&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      stmt_(std::exchange(other.stmt_, nullptr)),
      error_text_(other.error_text_),
      bind_error_(std::move(other.bind_error_)),
      cache_(std::move(other.cache_)),
      cached_(std::exchange(other.cached_, nullptr)) {}

Stmt& Stmt::operator=(Stmt&& other) noexcept {
  if (this != &other) {
    Finalize();
    db_ = std::exchange(other.db_, nullptr);
    stmt_ = std::exchange(other.stmt_, nullptr);
    error_text_ = other.error_text_;
    bind_error_ = std::move(other.bind_error_);
    cache_ = std::move(other.cache_);
    cached_ = std::exchange(other.cached_, nullptr);
  }
  return *this;
}

void Stmt::Finalize() {
  if (stmt_) {
    if (cached_ != nullptr && !cache_->dropped) {
      // Rewound and unbound, it holds no lock and no value of this use.
      sqlite3_reset(stmt_);
      sqlite3_clear_bindings(stmt_);
      cached_->in_use = false;
    } else {
      sqlite3_finalize(stmt_);
    }
  }
  stmt_ = nullptr;
  cached_ = nullptr;
  cache_.reset();
}

void Stmt::NoteBindResult(int rc) {
  if (rc != SQLITE_OK && !bind_error_) bind_error_ = LastError(db_, rc, error_text_);
}

Stmt& Stmt::BindInt(int index, int64_t value) {
  NoteBindResult(sqlite3_bind_int64(stmt_, index, value));
  return *this;
}

Stmt& Stmt::BindText(int index, std::string_view value) {
  NoteBindResult(sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
  return *this;
}

Stmt& Stmt::BindNull(int index) {
  NoteBindResult(sqlite3_bind_null(stmt_, index));
  return *this;
}

Result<bool> Stmt::Step() {
  if (bind_error_) return Fail(*bind_error_);
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  Error err = LastError(db_, rc, error_text_);
  // Rewinding releases the statement's hold on the connection (an open read or an
  // unfinished write) at once instead of at finalisation.
  sqlite3_reset(stmt_);
  return Fail(err);
}

Result<> Stmt::Run() {
  while (true) {
    auto row = Step();
    if (!row) return Fail(row.error());
    if (!*row) return {};
  }
}

void Stmt::Reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  bind_error_.reset();
}

int64_t Stmt::Int(int column) const { return sqlite3_column_int64(stmt_, column); }

std::string Stmt::Text(int column) const {
  const unsigned char* text = sqlite3_column_text(stmt_, column);
  if (!text) return {};
  return std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(sqlite3_column_bytes(stmt_, column)));
}

bool Stmt::IsNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

// ---- Db ----

Db::Db(sqlite3* db, ErrorText error_text)
    : db_(db), error_text_(error_text), cache_(std::make_shared<internal::StmtCache>()) {}

Db::~Db() {
  DropCache();
  sqlite3_close_v2(db_);
}

Db::Db(Db&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), error_text_(other.error_text_), cache_(std::move(other.cache_)) {}

Db& Db::operator=(Db&& other) noexcept {
  if (this != &other) {
    DropCache();
    sqlite3_close_v2(db_);
    db_ = std::exchange(other.db_, nullptr);
    error_text_ = other.error_text_;
    cache_ = std::move(other.cache_);
  }
  return *this;
}

void Db::DropCache() {
  if (!cache_) return;
  cache_->FinalizeIdle();
  cache_->dropped = true;
  cache_.reset();
}

Result<Db> Db::Open(const std::string& path, OpenOptions options) {
  sqlite3* handle = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &handle, OpenFlags(options.access), nullptr);
  if (rc != SQLITE_OK) {
    Error err = LastError(handle, rc, options.error_text);
    sqlite3_close_v2(handle);  // a failed open may still hand back a handle to release
    return Fail(err);
  }
  sqlite3_extended_result_codes(handle, 1);
  return Db(handle, options.error_text);
}

Result<> Db::Close() {
  if (!db_) return {};
  // Kept statements not in use would hold the connection open; they are compiled again when
  // the connection stays open.
  if (cache_) cache_->FinalizeIdle();
  int rc = sqlite3_close(db_);
  if (rc != SQLITE_OK) return Fail(LastError(db_, rc, error_text_));
  db_ = nullptr;
  DropCache();
  return {};
}

Result<> Db::SetBusyTimeout(int milliseconds) {
  if (!db_) return Fail(LastError(nullptr, SQLITE_MISUSE, error_text_));
  int rc = sqlite3_busy_timeout(db_, milliseconds);
  if (rc != SQLITE_OK) return Fail(LastError(db_, rc, error_text_));
  return {};
}

Result<> Db::Exec(std::string_view sql) {
  if (!db_) return Fail(LastError(nullptr, SQLITE_MISUSE, error_text_));
  std::string text(sql);
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return Fail(LastError(db_, rc, error_text_));
  return {};
}

Result<Stmt> Db::Prepare(std::string_view sql) {
  if (!db_) return Fail(LastError(nullptr, SQLITE_MISUSE, error_text_));
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    Error err = LastError(db_, rc, error_text_);
    sqlite3_finalize(stmt);
    return Fail(err);
  }
  return Stmt(db_, stmt, error_text_);
}

Result<Stmt> Db::PrepareCached(std::string_view sql) {
  if (!db_) return Fail(LastError(nullptr, SQLITE_MISUSE, error_text_));
  auto kept = cache_->by_text.find(sql);
  if (kept != cache_->by_text.end() && !kept->second.in_use) {
    kept->second.in_use = true;
    Stmt stmt(db_, kept->second.stmt, error_text_);
    stmt.cache_ = cache_;
    stmt.cached_ = &kept->second;
    return stmt;
  }
  auto stmt = Prepare(sql);
  if (!stmt || kept != cache_->by_text.end()) return stmt;  // the kept one is in use
  auto [slot, inserted] = cache_->by_text.emplace(std::string(sql), internal::CachedStmt{stmt->stmt_, true});
  (void)inserted;
  stmt->cache_ = cache_;
  stmt->cached_ = &slot->second;
  return stmt;
}

Result<int64_t> Db::QueryInt(std::string_view sql) {
  auto stmt = Prepare(sql);
  if (!stmt) return Fail(stmt.error());
  auto row = stmt->Step();
  if (!row) return Fail(row.error());
  return *row ? stmt->Int(0) : 0;
}

Result<std::string> Db::QueryText(std::string_view sql) {
  auto stmt = Prepare(sql);
  if (!stmt) return Fail(stmt.error());
  auto row = stmt->Step();
  if (!row) return Fail(row.error());
  return *row ? stmt->Text(0) : std::string();
}

int64_t Db::Changes() const { return sqlite3_changes64(db_); }

int64_t Db::LastInsertRowid() const { return sqlite3_last_insert_rowid(db_); }

// ---- Tx ----

Result<Tx> Tx::Begin(Db& db) {
  if (auto r = db.Exec("BEGIN IMMEDIATE"); !r) return Fail(r.error());
  return Tx(&db);
}

Tx::Tx(Tx&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

Tx::~Tx() {
  if (db_) (void)db_->Exec("ROLLBACK");
}

Result<> Tx::Commit() {
  if (!db_) return {};
  auto r = db_->Exec("COMMIT");
  if (!r) return r;  // the destructor still rolls back
  db_ = nullptr;
  return {};
}

}  // namespace qb::sqlite
