/*
 * Wraps SQLite handles in move-only owners and turns result codes into typed errors. A Connection
 * prepares a Statement, whose parameters are bound from index 1 and whose columns are read from
 * index 0 after Step gives true. To run it again, call Reset, bind anew and step. Moved-from
 * objects hold null handles, which SQLite's finalize and close accept as no-ops, so destructors
 * need no checks.
 */
#include "datasource/zotero/sqlite_conn.h"

#include <sqlite3.h>

#include <utility>

namespace qb::datasource::zotero {
namespace {

// Reads the latest error of the connection, so call it before another call on that handle replaces
// it. With no handle it describes fallback_code instead, which is how an empty Statement comes to
// report SQLITE_MISUSE.
Error ErrorOf(sqlite3* db, int fallback_code) {
  int code = db ? sqlite3_errcode(db) : fallback_code;
  int extended = db ? sqlite3_extended_errcode(db) : fallback_code;
  const char* text = db ? sqlite3_errmsg(db) : sqlite3_errstr(fallback_code);
  return Error::Typed(SqliteError{code, extended}, text ? text : "unknown SQLite error");
}

}  // namespace

Statement::Statement(Statement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), stmt_(std::exchange(other.stmt_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    sqlite3_finalize(stmt_);
    db_ = std::exchange(other.db_, nullptr);
    stmt_ = std::exchange(other.stmt_, nullptr);
  }
  return *this;
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

Error Statement::LastError() const { return ErrorOf(db_, SQLITE_MISUSE); }

Result<> Statement::Bind(int index, int64_t value) {
  if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) return Fail(LastError());
  return {};
}

Result<> Statement::Bind(int index, std::string_view value) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes at once, so the caller's text may go away before
  // Step.
  if (sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK)
    return Fail(LastError());
  return {};
}

Result<bool> Statement::Step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return Fail(LastError());
}

void Statement::Reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

int64_t Statement::Int64(int column) const { return sqlite3_column_int64(stmt_, column); }

std::string Statement::Text(int column) const {
  // Fetch the text before its size: the first call may convert the value to UTF-8, and the byte
  // count must be that of the converted text. Using the count keeps embedded zero bytes.
  const unsigned char* text = sqlite3_column_text(stmt_, column);
  if (!text) return {};
  return std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(sqlite3_column_bytes(stmt_, column)));
}

// Ask this before reading the column as text or integer, since SQLite leaves the type undefined
// after a conversion.
bool Statement::IsNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

int Connection::ReadOnlyFlags() { return SQLITE_OPEN_READONLY | SQLITE_OPEN_PRIVATECACHE; }
// Without SQLITE_OPEN_CREATE, opening a file that does not exist fails instead of creating an
// empty database.
int Connection::ReadWriteFlags() { return SQLITE_OPEN_READWRITE | SQLITE_OPEN_PRIVATECACHE; }

Result<Connection> Connection::Open(const std::string& path, int flags) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite usually hands back a handle even when opening fails. Its message must be copied out
    // before the close, and the close is still needed to free it.
    Error err = ErrorOf(db, rc);
    sqlite3_close_v2(db);
    return Fail(std::move(err));
  }
  sqlite3_extended_result_codes(db, 1);
  return Connection(db);
}

Connection::Connection(Connection&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    sqlite3_close_v2(db_);
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

Connection::~Connection() { sqlite3_close_v2(db_); }

Error Connection::LastError() const { return ErrorOf(db_, SQLITE_MISUSE); }

Result<> Connection::Exec(std::string_view sql) {
  if (!db_) return Fail(ErrorOf(nullptr, SQLITE_MISUSE));
  // sqlite3_exec needs zero-terminated text, which a string_view does not promise. Prepare passes
  // a length and needs no copy.
  std::string text(sql);
  if (sqlite3_exec(db_, text.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) return Fail(LastError());
  return {};
}

Result<Statement> Connection::Prepare(std::string_view sql) {
  if (!db_) return Fail(ErrorOf(nullptr, SQLITE_MISUSE));
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return Fail(LastError());
  }
  return Statement(db_, stmt);
}

Result<int64_t> Connection::QueryInt(std::string_view sql) {
  auto stmt = Prepare(sql);
  if (!stmt) return Fail(stmt.error());
  auto row = stmt->Step();
  if (!row) return Fail(row.error());
  if (!*row) return Fail(Error("query returned no row"));
  // A NULL in the first column reads as 0, unlike a missing row, which is an error.
  return stmt->Int64(0);
}

Result<> Connection::Close() {
  if (!db_) return {};
  // Clearing db_ first makes a second Close succeed without effect and leaves the destructor
  // nothing to close.
  sqlite3* db = std::exchange(db_, nullptr);
  int rc = sqlite3_close_v2(db);
  if (rc != SQLITE_OK) return Fail(ErrorOf(nullptr, rc));
  return {};
}

}  // namespace qb::datasource::zotero
