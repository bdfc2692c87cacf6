// A thin owner of one SQLite connection and its prepared statements, reporting errors as values.
//
// Nothing here locks: a `Db` and its statements are used by one thread at a time. The store
// holds its mutex around every use. Errors carry `SqliteError` as a payload so callers can test
// the result code (a constraint violation, a busy file) without reading texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace qb::storage::sqlite {

// The result codes of a failed SQLite call.
struct SqliteError {
  int code = 0;           // primary result code (SQLITE_CONSTRAINT, ...)
  int extended_code = 0;  // extended result code (SQLITE_CONSTRAINT_UNIQUE, ...)
};

// True when `e` carries a SqliteError with this primary result code.
bool HasCode(const Error& e, int code);

class Stmt {
 public:
  Stmt() = default;
  ~Stmt();
  Stmt(Stmt&& other) noexcept;
  Stmt& operator=(Stmt&& other) noexcept;
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  // Binds parameters 1..n in order. A failed bind is reported by the next Step or Run.
  template <class... A>
  Stmt& Bind(const A&... args) {
    int index = 1;
    (BindOne(index++, args), ...);
    return *this;
  }
  Stmt& BindInt(int index, int64_t value);
  Stmt& BindText(int index, std::string_view value);
  Stmt& BindNull(int index);

  // Advances to the next row: true when a row is ready, false when the statement is done.
  Result<bool> Step();
  // Steps until done, for statements that return no rows.
  Result<> Run();
  // Clears the bindings and rewinds, so the statement can run again.
  void Reset();

  // Columns of the current row, counted from 0. NULL reads as 0 or "".
  int64_t Int(int column) const;
  std::string Text(int column) const;
  bool IsNull(int column) const;

 private:
  friend class Db;
  Stmt(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}

  void BindOne(int index, int64_t v) { BindInt(index, v); }
  void BindOne(int index, int v) { BindInt(index, v); }
  void BindOne(int index, bool v) { BindInt(index, v ? 1 : 0); }
  void BindOne(int index, std::string_view v) { BindText(index, v); }
  void BindOne(int index, const std::string& v) { BindText(index, v); }
  void BindOne(int index, const char* v) { BindText(index, v); }
  void BindOne(int index, std::nullptr_t) { BindNull(index); }
  template <class T>
  void BindOne(int index, const std::optional<T>& v) {
    if (v) BindOne(index, *v);
    else BindNull(index);
  }
  void Finalize();

  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  std::optional<Error> bind_error_;
};

class Db {
 public:
  Db() = default;
  ~Db();
  Db(Db&& other) noexcept;
  Db& operator=(Db&& other) noexcept;
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  // Opens the file at `path` for reading and writing, creating it when missing. The path is
  // taken literally (no URI parsing), so "?" and "#" in it are ordinary characters.
  static Result<Db> Open(const std::string& path);

  bool IsOpen() const { return db_ != nullptr; }
  // Closes the connection; every statement must have been destroyed first.
  Result<> Close();

  // How long a statement waits for a lock that another connection holds.
  Result<> SetBusyTimeout(int milliseconds);
  // Runs one or more statements separated by ";", without parameters.
  Result<> Exec(std::string_view sql);
  Result<Stmt> Prepare(std::string_view sql);
  // Rows changed by the last INSERT, UPDATE or DELETE.
  int64_t Changes() const;
  int64_t LastInsertRowid() const;

 private:
  explicit Db(sqlite3* db) : db_(db) {}
  sqlite3* db_ = nullptr;
};

// The error of the connection's last failed call, as "<message> (<extended code>)".
Error LastError(sqlite3* db, int rc);

// A write transaction on one connection: begun immediately (so it never has to upgrade a read
// lock later), rolled back when destroyed without Commit.
class Tx {
 public:
  static Result<Tx> Begin(Db& db);
  ~Tx();
  Tx(Tx&& other) noexcept;
  Tx& operator=(Tx&&) = delete;
  Tx(const Tx&) = delete;
  Tx& operator=(const Tx&) = delete;
  Result<> Commit();

 private:
  explicit Tx(Db* db) : db_(db) {}
  Db* db_ = nullptr;  // null once committed or rolled back
};

}  // namespace qb::storage::sqlite
