#include "sqlite/sqlite.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <optional>
#include <string>

#include "base/crypto.h"
#include "base/files.h"

namespace qb::sqlite {
namespace {

#define ASSERT_OK(expr)                                                                  \
  do {                                                                                   \
    const auto& qb_result_ = (expr);                                                         \
    ASSERT_TRUE(qb_result_.has_value()) << #expr << ": " << qb_result_.error().Text();   \
  } while (0)

// Each test gets its own folder; `Fresh` opens a new database file in it with one table.
class SqliteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = JoinPath(TempDir(), "qb-sqlite-" + HexEncode(RandomBytes(4)));
    ASSERT_TRUE(MakeDirs(dir_).has_value());
  }
  void TearDown() override { (void)RemoveAll(dir_); }

  std::string PathOf(std::string_view name) const { return JoinPath(dir_, name); }

  Db Fresh(OpenOptions options = {}, std::string_view name = "t.db") {
    auto db = Db::Open(PathOf(name), options);
    EXPECT_TRUE(db.has_value()) << db.error().Text();
    if (!db) return Db();
    EXPECT_TRUE(db->Exec("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT UNIQUE, n INTEGER)").has_value());
    return std::move(*db);
  }

  // The names in table t, in id order, "NULL" for a NULL.
  static std::vector<std::string> Names(Db& db) {
    std::vector<std::string> names;
    auto stmt = db.Prepare("SELECT name FROM t ORDER BY id");
    EXPECT_TRUE(stmt.has_value());
    if (!stmt) return names;
    while (true) {
      auto row = stmt->Step();
      EXPECT_TRUE(row.has_value()) << row.error().Text();
      if (!row || !*row) break;
      names.push_back(stmt->IsNull(0) ? "NULL" : stmt->Text(0));
    }
    return names;
  }

  std::string dir_;
};

TEST_F(SqliteTest, ValuesRoundTripThroughBindAndColumns) {
  Db db = Fresh();
  const std::string with_nul("a\0b", 3);
  auto insert = db.Prepare("INSERT INTO t (name, n) VALUES (?, ?)");
  ASSERT_OK(insert);
  struct Row {
    std::optional<std::string> name;
    std::optional<int64_t> n;
  };
  const Row rows[] = {
      {"论文 final.pdf", INT64_MAX},  // UTF-8 and the largest integer
      {with_nul, -1},                 // an embedded NUL is kept: the length is bound, not the C string
      {std::nullopt, std::nullopt},   // NULLs
      {"", 0},                        // an empty text is not NULL
  };
  for (const Row& r : rows) {
    insert->Bind(r.name, r.n);
    ASSERT_OK(insert->Run());
    insert->Reset();
  }
  EXPECT_EQ(db.Changes(), 1);
  EXPECT_EQ(db.LastInsertRowid(), 4);

  auto select = db.Prepare("SELECT name, n FROM t WHERE id = ?");
  ASSERT_OK(select);
  for (int64_t id = 1; id <= 4; ++id) {
    const Row& want = rows[id - 1];
    select->Bind(id);
    auto row = select->Step();
    ASSERT_OK(row);
    ASSERT_TRUE(*row) << id;
    EXPECT_EQ(select->IsNull(0), !want.name) << id;
    EXPECT_EQ(select->IsNull(1), !want.n) << id;
    EXPECT_EQ(select->Text(0), want.name.value_or("")) << id;  // NULL reads as ""
    EXPECT_EQ(select->Int(1), want.n.value_or(0)) << id;       // and as 0
    auto done = select->Step();
    ASSERT_OK(done);
    EXPECT_FALSE(*done) << id;
    select->Reset();
  }
}

TEST_F(SqliteTest, ABadBindIsReportedByTheNextStepUntilReset) {
  Db db = Fresh();
  auto stmt = db.Prepare("INSERT INTO t (name) VALUES (?)");
  ASSERT_OK(stmt);
  stmt->BindText(1, "first").BindInt(2, 7);  // there is no parameter 2
  auto failed = stmt->Run();
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(HasCode(failed.error(), SQLITE_RANGE)) << failed.error().Text();
  EXPECT_EQ(failed.error().Text(), "column index out of range (25)");
  EXPECT_TRUE(Names(db).empty());  // nothing ran

  stmt->Reset();
  stmt->Bind("second");
  ASSERT_OK(stmt->Run());
  EXPECT_EQ(Names(db), std::vector<std::string>{"second"});
}

TEST_F(SqliteTest, ErrorsCarryTheResultCodesInEitherTextStyle) {
  struct Case {
    ErrorText style;
    std::string unique_text;
  };
  const Case cases[] = {
      {ErrorText::kMessageAndCode, "UNIQUE constraint failed: t.name (2067)"},
      {ErrorText::kMessage, "UNIQUE constraint failed: t.name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.unique_text);
    (void)RemoveAll(PathOf("t.db"));
    Db db = Fresh({.error_text = c.style});
    ASSERT_OK(db.Exec("INSERT INTO t (name) VALUES ('x')"));
    auto stmt = db.Prepare("INSERT INTO t (name) VALUES ('x')");
    ASSERT_OK(stmt);
    auto dup = stmt->Run();
    ASSERT_FALSE(dup.has_value());
    EXPECT_EQ(dup.error().Text(), c.unique_text);
    EXPECT_TRUE(HasCode(dup.error(), SQLITE_CONSTRAINT));
    ASSERT_NE(dup.error().As<SqliteError>(), nullptr);
    EXPECT_EQ(dup.error().As<SqliteError>()->extended_code, SQLITE_CONSTRAINT_UNIQUE);
    EXPECT_FALSE(HasCode(dup.error(), SQLITE_BUSY));

    // Exec and Prepare report the same way.
    auto exec = db.Exec("INSERT INTO t (name) VALUES ('x')");
    ASSERT_FALSE(exec.has_value());
    EXPECT_EQ(exec.error().Text(), c.unique_text);
    auto bad_sql = db.Prepare("SELEC 1");
    ASSERT_FALSE(bad_sql.has_value());
    EXPECT_TRUE(HasCode(bad_sql.error(), SQLITE_ERROR));
  }
  EXPECT_FALSE(HasCode(Error("plain"), SQLITE_ERROR));
}

TEST_F(SqliteTest, TransactionsRollBackUnlessCommitted) {
  Db db = Fresh();
  {
    auto tx = Tx::Begin(db);
    ASSERT_OK(tx);
    ASSERT_OK(db.Exec("INSERT INTO t (name) VALUES ('dropped')"));
  }  // destroyed without Commit
  EXPECT_TRUE(Names(db).empty());
  {
    auto tx = Tx::Begin(db);
    ASSERT_OK(tx);
    ASSERT_OK(db.Exec("INSERT INTO t (name) VALUES ('kept')"));
    ASSERT_OK(tx->Commit());
    ASSERT_OK(tx->Commit());  // a second commit does nothing
  }
  EXPECT_EQ(Names(db), std::vector<std::string>{"kept"});

  // A transaction cannot begin inside another; the open one still rolls back.
  {
    auto tx = Tx::Begin(db);
    ASSERT_OK(tx);
    ASSERT_OK(db.Exec("INSERT INTO t (name) VALUES ('inner')"));
    auto nested = Tx::Begin(db);
    ASSERT_FALSE(nested.has_value());
  }
  EXPECT_EQ(Names(db), std::vector<std::string>{"kept"});
}

TEST_F(SqliteTest, AccessModesDecideWhatOpensAndWhatWrites) {
  // A missing file is created only when asked.
  auto missing = Db::Open(PathOf("missing.db"), {.access = Access::kReadWrite});
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(HasCode(missing.error(), SQLITE_CANTOPEN)) << missing.error().Text();
  EXPECT_FALSE(PathExists(PathOf("missing.db")));
  auto read_only_missing = Db::Open(PathOf("missing.db"), {.access = Access::kReadOnly});
  ASSERT_FALSE(read_only_missing.has_value());
  EXPECT_FALSE(PathExists(PathOf("missing.db")));

  // "?" and "#" are part of the file name, not a URI's query or fragment.
  const std::string odd = PathOf("a?mode=ro#x.db");
  {
    auto created = Db::Open(odd);
    ASSERT_OK(created);
    ASSERT_OK(created->Exec("CREATE TABLE t (name TEXT); INSERT INTO t VALUES ('w')"));
  }
  EXPECT_TRUE(PathExists(odd));

  auto ro = Db::Open(odd, {.access = Access::kReadOnly});
  ASSERT_OK(ro);
  EXPECT_EQ(*ro->QueryText("SELECT name FROM t"), "w");
  auto write = ro->Exec("INSERT INTO t VALUES ('no')");
  ASSERT_FALSE(write.has_value());
  EXPECT_TRUE(HasCode(write.error(), SQLITE_READONLY)) << write.error().Text();

  auto rw = Db::Open(odd, {.access = Access::kReadWrite});
  ASSERT_OK(rw);
  ASSERT_OK(rw->Exec("INSERT INTO t VALUES ('yes')"));
  EXPECT_EQ(*rw->QueryInt("SELECT count(*) FROM t"), 2);
}

TEST_F(SqliteTest, AFileThatIsNotADatabaseFailsAtTheFirstRead) {
  ASSERT_OK(WriteFileAtomic(PathOf("junk.db"), std::string(4096, 'x')));
  auto db = Db::Open(PathOf("junk.db"), {.access = Access::kReadOnly, .error_text = ErrorText::kMessage});
  ASSERT_OK(db);
  auto read = db->QueryInt("SELECT count(*) FROM sqlite_schema");
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().Text(), "file is not a database");
  EXPECT_TRUE(HasCode(read.error(), SQLITE_NOTADB));
}

TEST_F(SqliteTest, OneValueQueriesGiveZeroOrEmptyWithoutARow) {
  Db db = Fresh();
  ASSERT_OK(db.Exec("INSERT INTO t (name, n) VALUES ('a', 41), ('b', 1)"));
  EXPECT_EQ(*db.QueryInt("SELECT sum(n) FROM t"), 42);
  EXPECT_EQ(*db.QueryText("SELECT group_concat(name, '+') FROM t"), "a+b");
  EXPECT_EQ(*db.QueryInt("SELECT n FROM t WHERE name = 'none'"), 0);
  EXPECT_EQ(*db.QueryText("SELECT name FROM t WHERE name = 'none'"), "");
  ASSERT_OK(db.SetBusyTimeout(1234));
  EXPECT_EQ(*db.QueryInt("PRAGMA busy_timeout"), 1234);
  auto bad = db.QueryInt("SELECT nope FROM t");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().Text(), "no such column: nope (1)");
}

TEST_F(SqliteTest, ClosingWaitsForStatementsAndAClosedConnectionFailsCleanly) {
  Db db = Fresh();
  {
    auto stmt = db.Prepare("SELECT 1");
    ASSERT_OK(stmt);
    auto busy = db.Close();
    ASSERT_FALSE(busy.has_value());  // a statement is still alive
    EXPECT_TRUE(HasCode(busy.error(), SQLITE_BUSY)) << busy.error().Text();
    EXPECT_TRUE(db.IsOpen());
    ASSERT_OK(stmt->Step());  // the connection still works
  }
  ASSERT_OK(db.Close());
  EXPECT_FALSE(db.IsOpen());
  ASSERT_OK(db.Close());

  struct Call {
    const char* name;
    Result<> result;
  };
  auto prepared = db.Prepare("SELECT 1");
  const Call calls[] = {
      {"exec", db.Exec("SELECT 1")},
      {"prepare", prepared.has_value() ? Result<>() : Result<>(Fail(prepared.error()))},
      {"busy timeout", db.SetBusyTimeout(10)},
  };
  for (const Call& c : calls) {
    ASSERT_FALSE(c.result.has_value()) << c.name;
    EXPECT_TRUE(HasCode(c.result.error(), SQLITE_MISUSE)) << c.name << ": " << c.result.error().Text();
  }

  // A connection dropped while a statement lives is released when the statement is finalised
  // (the sanitizer build reports a leak or a use after free otherwise).
  Db other = Fresh({}, "other.db");
  auto stmt = other.Prepare("SELECT count(*) FROM t");
  ASSERT_OK(stmt);
  other = Db();
  EXPECT_FALSE(other.IsOpen());
}

TEST_F(SqliteTest, KeptStatementsComeBackRewoundUnboundAndNeverHoldTheConnection) {
  Db db = Fresh();
  const std::string insert = "INSERT INTO t (name, n) VALUES (?, ?)";
  {
    auto first = db.PrepareCached(insert);
    ASSERT_OK(first);
    first->Bind("a", 1);
    ASSERT_OK(first->Run());
  }
  {
    // The same statement again: the earlier values are gone, so this row is all NULL.
    auto again = db.PrepareCached(insert);
    ASSERT_OK(again);
    ASSERT_OK(again->Run());
  }
  EXPECT_EQ(Names(db), (std::vector<std::string>{"a", "NULL"}));

  // A read left half-way starts from its first row next time; two uses of one text at once
  // read independently.
  const std::string select = "SELECT n FROM t ORDER BY id";
  {
    auto partial = db.PrepareCached(select);
    ASSERT_OK(partial);
    ASSERT_TRUE(*partial->Step());
  }
  auto outer = db.PrepareCached(select);
  ASSERT_OK(outer);
  ASSERT_TRUE(*outer->Step());
  EXPECT_EQ(outer->Int(0), 1);
  {
    auto inner = db.PrepareCached(select);
    ASSERT_OK(inner);
    ASSERT_TRUE(*inner->Step());
    EXPECT_EQ(inner->Int(0), 1);
  }
  ASSERT_TRUE(*outer->Step());
  EXPECT_TRUE(outer->IsNull(0));

  // While a kept statement is in use the connection stays open; idle ones never keep it.
  auto busy = db.Close();
  ASSERT_FALSE(busy.has_value());
  EXPECT_TRUE(HasCode(busy.error(), SQLITE_BUSY)) << busy.error().Text();
  outer = Fail(Error("released"));
  {
    auto reused = db.PrepareCached(insert);  // compiled again after the failed close
    ASSERT_OK(reused);
    reused->Bind("b", 2);
    ASSERT_OK(reused->Run());
  }
  EXPECT_EQ(Names(db), (std::vector<std::string>{"a", "NULL", "b"}));
  ASSERT_OK(db.Close());
  EXPECT_FALSE(db.PrepareCached(insert).has_value());

  // A kept statement that outlives its connection is finalised when it ends (the sanitizer
  // build reports a leak or a use after free otherwise).
  Db other = Fresh({}, "other.db");
  auto alive = other.PrepareCached("SELECT count(*) FROM t");
  ASSERT_OK(alive);
  {
    auto idle = other.PrepareCached("SELECT 1");
    ASSERT_OK(idle);
  }
  other = Db();
  EXPECT_FALSE(other.IsOpen());
}

}  // namespace
}  // namespace qb::sqlite
