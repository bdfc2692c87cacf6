// A thin owner of one SQLite connection and its prepared statements, for reading Zotero's
// database copy. Errors carry SQLite's own message and `SqliteError`.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace qb::datasource::zotero {

struct SqliteError {
  int code = 0;           // primary result code
  int extended_code = 0;  // extended result code
};

class Statement {
 public:
  Statement() = default;
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  ~Statement();

  Result<> Bind(int index, int64_t value);
  Result<> Bind(int index, std::string_view value);
  // True when a row is ready, false at the end; an error otherwise.
  Result<bool> Step();
  // Rewinds the statement and clears its bindings, so it can run again.
  void Reset();

  int64_t Int64(int column) const;
  // The column as text; NULL reads as the empty text.
  std::string Text(int column) const;
  bool IsNull(int column) const;

 private:
  friend class Connection;
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  Error LastError() const;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

class Connection {
 public:
  // Opens the plain file path `path` (never as a URI) with SQLite's open flags `flags`.
  static Result<Connection> Open(const std::string& path, int flags);
  static int ReadOnlyFlags();
  static int ReadWriteFlags();

  Connection() = default;
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  // Closes the connection; statements still alive keep it until they are destroyed.
  ~Connection();

  Result<> Exec(std::string_view sql);
  Result<Statement> Prepare(std::string_view sql);
  // The first column of the first row of `sql` as an integer (no row is an error).
  Result<int64_t> QueryInt(std::string_view sql);
  Result<> Close();
  bool IsOpen() const { return db_ != nullptr; }

 private:
  explicit Connection(sqlite3* db) : db_(db) {}
  Error LastError() const;
  sqlite3* db_ = nullptr;
};

}  // namespace qb::datasource::zotero
