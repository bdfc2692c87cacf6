/*
 * Wraps the SQLite C interface in owning types that report failures as Result values. Db owns the
 * connection, Stmt a prepared statement on it, and Tx an open transaction that is rolled back
 * unless committed. A statement is bound, stepped until no row is left, and reset before it is
 * bound again. Stmt and Tx keep pointers to what they were made from, so the connection must
 * outlive them.
 */
#include "storage/sqlite.h"

#include <sqlite3.h>

#include <utility>

namespace qb::storage::sqlite {

Error LastError(sqlite3* db, int rc) {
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
  // The low byte of an extended code is its primary code: 2067, a unique constraint failure, gives
  // 2067 & 0xff = 19, the general constraint code.
  return Error::Typed(SqliteError{extended & 0xff, extended},
                      Sprintf("%s (%d)", message, extended));
}

// Compares the primary code only, so one test covers all extended variants. An error of another
// type gives false.
bool HasCode(const Error& e, int code) {
  const auto* se = e.As<SqliteError>();
  return se && se->code == code;
}

// ---- Stmt ----

Stmt::~Stmt() { Finalize(); }

// The source is left with null pointers, so the handle is finalised once.
Stmt::Stmt(Stmt&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      stmt_(std::exchange(other.stmt_, nullptr)),
      bind_error_(std::move(other.bind_error_)) {}

Stmt& Stmt::operator=(Stmt&& other) noexcept {
  if (this != &other) {
    Finalize();
    db_ = std::exchange(other.db_, nullptr);
    stmt_ = std::exchange(other.stmt_, nullptr);
    bind_error_ = std::move(other.bind_error_);
  }
  return *this;
}

void Stmt::Finalize() {
  if (stmt_) sqlite3_finalize(stmt_);
  stmt_ = nullptr;
}

// The binders return the statement for chaining, so a failure is kept in bind_error_ and Step
// reports it. Only the first failure is kept.
Stmt& Stmt::BindInt(int index, int64_t value) {
  int rc = sqlite3_bind_int64(stmt_, index, value);
  if (rc != SQLITE_OK && !bind_error_) bind_error_ = LastError(db_, rc);
  return *this;
}

Stmt& Stmt::BindText(int index, std::string_view value) {
  // SQLITE_TRANSIENT makes SQLite copy the text during the call, so the view need not live until
  // the step.
  int rc = sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT,
                               SQLITE_UTF8);
  if (rc != SQLITE_OK && !bind_error_) bind_error_ = LastError(db_, rc);
  return *this;
}

Stmt& Stmt::BindNull(int index) {
  int rc = sqlite3_bind_null(stmt_, index);
  if (rc != SQLITE_OK && !bind_error_) bind_error_ = LastError(db_, rc);
  return *this;
}

Result<bool> Stmt::Step() {
  // After a failed bind the statement is not run at all, so it cannot write a row with a missing
  // value.
  if (bind_error_) return Fail(*bind_error_);
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  Error err = LastError(db_, rc);
  // Rewinding releases the statement's hold on the connection (an open read or an
  // unfinished write) at once instead of at finalisation.
  sqlite3_reset(stmt_);
  return Fail(err);
}

// Steps to the end and drops any rows on the way. It does not reset the statement, so a reuse
// needs Reset first.
Result<> Stmt::Run() {
  while (true) {
    auto row = Step();
    if (!row) return Fail(row.error());
    if (!*row) return {};
  }
}

// SQLite refuses new bindings on a statement that has been stepped and not reset. Clearing turns
// old values into NULL, so none carries over into the next run.
void Stmt::Reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  bind_error_.reset();
}

int64_t Stmt::Int(int column) const { return sqlite3_column_int64(stmt_, column); }

std::string Stmt::Text(int column) const {
  const unsigned char* text = sqlite3_column_text(stmt_, column);
  if (!text) return {};
  // The length is asked for after the text, because fetching the text may convert the value. Using
  // it keeps embedded zero bytes.
  return std::string(reinterpret_cast<const char*>(text),
                     static_cast<size_t>(sqlite3_column_bytes(stmt_, column)));
}

bool Stmt::IsNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

// ---- Db ----

Db::~Db() {
  if (db_) sqlite3_close(db_);
}

Db::Db(Db&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

Db& Db::operator=(Db&& other) noexcept {
  if (this != &other) {
    if (db_) sqlite3_close(db_);
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

Result<Db> Db::Open(const std::string& path) {
  sqlite3* handle = nullptr;
  // NOMUTEX means SQLite does not serialise calls on this connection; callers must not use it from
  // two threads at once.
  int rc = sqlite3_open_v2(path.c_str(), &handle,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                           nullptr);
  if (rc != SQLITE_OK) {
    Error err = LastError(handle, rc);
    sqlite3_close(handle);  // a failed open may still hand back a handle to release
    return Fail(err);
  }
  sqlite3_extended_result_codes(handle, 1);
  return Db(handle);
}

Result<> Db::Close() {
  if (!db_) return {};
  int rc = sqlite3_close(db_);
  // SQLite refuses to close while statements are unfinalised. The handle is kept then, so Close
  // can be called again.
  if (rc != SQLITE_OK) return Fail(LastError(db_, rc));
  db_ = nullptr;
  return {};
}

Result<> Db::SetBusyTimeout(int milliseconds) {
  int rc = sqlite3_busy_timeout(db_, milliseconds);
  if (rc != SQLITE_OK) return Fail(LastError(db_, rc));
  return {};
}

Result<> Db::Exec(std::string_view sql) {
  // sqlite3_exec needs a terminated string, which a view does not promise. It runs all statements
  // in the text, up to the first failure.
  std::string text(sql);
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return Fail(LastError(db_, rc));
  return {};
}

Result<Stmt> Db::Prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  // Compiles only the first statement of the text; scripts go through Exec.
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    Error err = LastError(db_, rc);
    sqlite3_finalize(stmt);
    return Fail(err);
  }
  return Stmt(db_, stmt);
}

int64_t Db::Changes() const { return sqlite3_changes64(db_); }

int64_t Db::LastInsertRowid() const { return sqlite3_last_insert_rowid(db_); }

// ---- Tx ----

Result<Tx> Tx::Begin(Db& db) {
  // IMMEDIATE takes the write lock now, so a competing writer shows up here and not in the middle
  // of the work.
  if (auto r = db.Exec("BEGIN IMMEDIATE"); !r) return Fail(r.error());
  return Tx(&db);
}

Tx::Tx(Tx&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

Tx::~Tx() {
  // Reached with db_ set only when the transaction was neither committed nor moved away. A
  // destructor has no way to return the result, so it is dropped.
  if (db_) (void)db_->Exec("ROLLBACK");
}

Result<> Tx::Commit() {
  if (!db_) return {};
  auto r = db_->Exec("COMMIT");
  if (!r) return r;  // the destructor still rolls back
  db_ = nullptr;
  return {};
}

}  // namespace qb::storage::sqlite
