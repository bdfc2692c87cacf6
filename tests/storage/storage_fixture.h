// Shared helpers of the store tests: a temporary data directory, a second raw SQLite
// connection to look at (or tamper with) a database file, and a description of a file's schema.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <vector>

#include "base/crypto.h"
#include "base/files.h"
#include "storage/store.h"

namespace qb::storage::testing {

// A connection of its own to a database file, as another program would hold it.
class RawDb {
 public:
  explicit RawDb(const std::string& path) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK)
      ADD_FAILURE() << "open " << path << ": " << sqlite3_errmsg(db_);
    sqlite3_busy_timeout(db_, 5000);
  }
  ~RawDb() { sqlite3_close(db_); }
  RawDb(const RawDb&) = delete;
  RawDb& operator=(const RawDb&) = delete;

  // Runs statements; a failure is a test failure.
  void Exec(const std::string& sql) {
    char* err = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
      ADD_FAILURE() << "exec failed: " << (err ? err : "?") << "\n" << sql;
      sqlite3_free(err);
    }
  }
  // Every row of a query, each value as text ("NULL" for NULL).
  std::vector<std::vector<std::string>> Rows(const std::string& sql) {
    std::vector<std::vector<std::string>> rows;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << "prepare failed: " << sqlite3_errmsg(db_) << "\n" << sql;
      return rows;
    }
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
        const unsigned char* text = sqlite3_column_text(stmt, i);
        row.push_back(text ? reinterpret_cast<const char*>(text) : "NULL");
      }
      rows.push_back(std::move(row));
    }
    sqlite3_finalize(stmt);
    return rows;
  }
  // The first value of the first row, or "" when there is none.
  std::string Value(const std::string& sql) {
    auto rows = Rows(sql);
    return rows.empty() || rows[0].empty() ? "" : rows[0][0];
  }

 private:
  sqlite3* db_ = nullptr;
};

// A readable description of every table of a file: its columns with type, NOT NULL, default and
// primary-key position (sorted, so column order does not matter), its uniqueness constraints,
// its named indexes, its foreign keys and whether its row id is AUTOINCREMENT.
inline std::map<std::string, std::vector<std::string>> SchemaOf(RawDb& db) {
  std::map<std::string, std::vector<std::string>> schema;
  for (const auto& t : db.Rows("SELECT name, sql FROM sqlite_schema WHERE type = 'table' AND "
                               "name NOT LIKE 'sqlite_%' ORDER BY name")) {
    const std::string& table = t[0];
    auto& lines = schema[table];
    for (const auto& c : db.Rows("SELECT name, type, \"notnull\", dflt_value, pk FROM "
                                 "pragma_table_info('" + table + "')")) {
      std::string line = "column " + c[0] + " " + c[1];
      if (c[2] == "1") line += " NOT NULL";
      if (c[3] != "NULL") line += " DEFAULT " + c[3];
      if (c[4] != "0") line += " PK" + c[4];
      lines.push_back(line);
    }
    for (const auto& ix : db.Rows("SELECT name, \"unique\", origin FROM pragma_index_list('" +
                                  table + "')")) {
      std::string cols;
      for (const auto& col :
           db.Rows("SELECT name FROM pragma_index_info('" + ix[0] + "') ORDER BY seqno"))
        cols += (cols.empty() ? "" : ",") + col[0];
      if (ix[2] == "c") lines.push_back("index " + ix[0] + "(" + cols + ")");
      else lines.push_back(std::string(ix[1] == "1" ? "unique" : "key") + "(" + cols + ")");
    }
    for (const auto& fk : db.Rows("SELECT \"from\", \"table\", \"to\" FROM "
                                  "pragma_foreign_key_list('" + table + "')"))
      lines.push_back("foreign key " + fk[0] + " -> " + fk[1] + "(" + fk[2] + ")");
    if (t[1].find("AUTOINCREMENT") != std::string::npos) lines.push_back("autoincrement");
    std::sort(lines.begin(), lines.end());
  }
  return schema;
}

using Schema = std::map<std::string, std::vector<std::string>>;

// Compares two schemas table by table, reporting only the lines that differ.
inline void ExpectSameSchema(const Schema& got, const Schema& want) {
  std::set<std::string> tables;
  for (const auto& [t, _] : got) tables.insert(t);
  for (const auto& [t, _] : want) tables.insert(t);
  for (const auto& t : tables) {
    const auto g = got.count(t) ? got.at(t) : std::vector<std::string>{};
    const auto w = want.count(t) ? want.at(t) : std::vector<std::string>{};
    std::vector<std::string> missing, extra;
    std::set_difference(w.begin(), w.end(), g.begin(), g.end(), std::back_inserter(missing));
    std::set_difference(g.begin(), g.end(), w.begin(), w.end(), std::back_inserter(extra));
    for (const auto& line : missing) ADD_FAILURE() << "table " << t << " lacks: " << line;
    for (const auto& line : extra) ADD_FAILURE() << "table " << t << " has extra: " << line;
  }
}

// Every row of every table (sqlite_sequence included), for "nothing changed" comparisons.
inline std::string DumpRows(RawDb& db) {
  std::string out;
  for (const auto& t : db.Rows("SELECT name FROM sqlite_schema WHERE type = 'table' ORDER BY name")) {
    out += "[" + t[0] + "]\n";
    for (const auto& row : db.Rows("SELECT * FROM \"" + t[0] + "\" ORDER BY 1, 2")) {
      for (const auto& v : row) out += v + "|";
      out += "\n";
    }
  }
  return out;
}

// Each test gets its own data directory under the system's temporary folder.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = JoinPath(TempDir(), "qb-storage-" + HexEncode(RandomBytes(6)));
    ASSERT_TRUE(MakeDirs(root_).has_value());
    dir_ = JoinPath(root_, "data");
  }
  void TearDown() override {
    store_.reset();
    (void)RemoveAll(root_);
  }

  // Opens the store in dir_ with the default file name and time-out; call it inside
  // ASSERT_NO_FATAL_FAILURE.
  void OpenStore() {
    auto opened = Open(dir_, "", 0);
    ASSERT_TRUE(opened.has_value()) << opened.error().Text();
    store_ = std::move(*opened);
  }
  std::string DbPath() const { return JoinPath(dir_, std::string(kDefaultFileName)); }

  std::string root_;
  std::string dir_;
  std::unique_ptr<Store> store_;
};

// A store opened on a new file before each test.
class OpenedStoreTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(OpenStore());
  }
  Store& store() { return *store_; }
};

// Unwraps a result in a test, failing with the error's text.
#define QB_ASSERT_OK_AND_ASSIGN(lhs, expr)                         \
  auto lhs##_result = (expr);                                     \
  ASSERT_TRUE(lhs##_result.has_value()) << lhs##_result.error().Text(); \
  auto lhs = std::move(*lhs##_result)

#define QB_ASSERT_OK(expr)                                         \
  do {                                                             \
    auto qb_r_ = (expr);                                           \
    ASSERT_TRUE(qb_r_.has_value()) << qb_r_.error().Text();        \
  } while (0)

}  // namespace qb::storage::testing
