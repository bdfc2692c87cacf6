// A thin owner of one SQLite connection and its prepared statements, reporting errors as values.
//
// Nothing here locks: a `Db` and its statements are used by one thread at a time (callers that
// share a connection hold their own mutex around every use). Errors carry `SqliteError` as a
// payload so callers can test the result code (a constraint violation, a busy file) without
// reading texts.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace qb::sqlite {

// The result codes of a failed SQLite call.
struct SqliteError {
  int code = 0;           // primary result code (SQLITE_CONSTRAINT, ...)
  int extended_code = 0;  // extended result code (SQLITE_CONSTRAINT_UNIQUE, ...)
};

// True when `e` carries a SqliteError with this primary result code.
bool HasCode(const Error& e, int code);

// What a connection may do with its file.
enum class Access {
  kReadWriteCreate,  // read and write, creating the file when it is missing
  kReadWrite,        // read and write an existing file
  kReadOnly,         // read an existing file; every write fails
};

// How the text of a connection's errors reads. The SqliteError payload is the same either way.
enum class ErrorText {
  kMessageAndCode,  // "<SQLite's message> (<extended result code>)"
  kMessage,         // SQLite's message alone
};

struct OpenOptions {
  Access access = Access::kReadWriteCreate;
  ErrorText error_text = ErrorText::kMessageAndCode;
};

namespace internal {
struct StmtCache;
struct CachedStmt;
}  // namespace internal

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

  // Advances to the next row: true when a row is ready, false when the statement is done. A
  // failed step rewinds the statement, so it holds no lock on the file afterwards.
  Result<bool> Step();
  // Steps until done, for statements that return no rows.
  Result<> Run();
  // Clears the bindings (and a pending bind error) and rewinds, so the statement can run again.
  void Reset();

  // Columns of the current row, counted from 0. NULL reads as 0 or "".
  int64_t Int(int column) const;
  std::string Text(int column) const;
  bool IsNull(int column) const;

 private:
  friend class Db;
  Stmt(sqlite3* db, sqlite3_stmt* stmt, ErrorText error_text)
      : db_(db), stmt_(stmt), error_text_(error_text) {}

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
  void NoteBindResult(int rc);
  // Finalises the statement, or hands a kept one back to its connection's cache.
  void Finalize();

  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  ErrorText error_text_ = ErrorText::kMessageAndCode;
  std::optional<Error> bind_error_;
  // Set when the statement belongs to its connection's cache (Db::PrepareCached).
  std::shared_ptr<internal::StmtCache> cache_;
  internal::CachedStmt* cached_ = nullptr;
};

class Db {
 public:
  Db() = default;
  // Closes the connection; statements still alive keep it until they are destroyed.
  ~Db();
  Db(Db&& other) noexcept;
  Db& operator=(Db&& other) noexcept;
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  // Opens the file at `path` as `options` say. The path is taken literally (no URI parsing), so
  // "?" and "#" in it are ordinary characters. A file that is not a database opens; the first
  // statement that reads it fails.
  static Result<Db> Open(const std::string& path, OpenOptions options = {});

  bool IsOpen() const { return db_ != nullptr; }
  // Closes the connection; every statement must have been destroyed first, else the connection
  // stays open and the error says so (kept statements not in use do not count). Closing a closed
  // connection does nothing.
  Result<> Close();

  // How long a statement waits for a lock that another connection holds.
  Result<> SetBusyTimeout(int milliseconds);
  // Runs one or more statements separated by ";", without parameters.
  Result<> Exec(std::string_view sql);
  Result<Stmt> Prepare(std::string_view sql);
  // The statement of `sql` compiled once per connection and kept: later calls with the same
  // text hand back the same compiled statement, rewound and without bindings, when the `Stmt`
  // of the earlier call has been destroyed. While that one is still alive a further call gets a
  // statement of its own that is not kept. Meant for the fixed statements of a program, not for
  // texts that vary without bound: every distinct text stays compiled until the connection
  // closes.
  Result<Stmt> PrepareCached(std::string_view sql);
  // The first column of the first row of `sql` (a count, a PRAGMA's value); 0 or "" when the
  // statement gives no row.
  Result<int64_t> QueryInt(std::string_view sql);
  Result<std::string> QueryText(std::string_view sql);
  // Rows changed by the last INSERT, UPDATE or DELETE.
  int64_t Changes() const;
  int64_t LastInsertRowid() const;

 private:
  Db(sqlite3* db, ErrorText error_text);
  // Finalises the kept statements and lets statements still in use be finalised when they end.
  void DropCache();

  sqlite3* db_ = nullptr;
  ErrorText error_text_ = ErrorText::kMessageAndCode;
  std::shared_ptr<internal::StmtCache> cache_;
};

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
  // Commits; on failure the transaction stays open and the destructor rolls it back.
  Result<> Commit();

 private:
  explicit Tx(Db* db) : db_(db) {}
  Db* db_ = nullptr;  // null once committed or rolled back
};

}  // namespace qb::sqlite
