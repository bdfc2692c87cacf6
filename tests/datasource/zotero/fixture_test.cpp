// The fixture builder must make databases the way Zotero does, or every reader test proves
// nothing about real libraries.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "base/crypto.h"
#include "base/files.h"
#include "base/json.h"
#include "base/strings.h"
#include "test_support.h"
#include "zotero_fixture/zotero_fixture.h"

namespace qb::zotero_fixture {
namespace {

// Runs its tests once for each of the two schemas. The tests build a library, close it and then
// look at the database file through a connection of their own, so they check what lies on disk and
// not what Library reports about itself.
class FixtureTest : public ::testing::TestWithParam<Schema> {
 protected:
  // The folder is only named here; making it is left to Library::Create. The random suffix, eight
  // hex digits, keeps runs that overlap out of each other's folder.
  void SetUp() override { root_ = JoinPath(TempDir(), "qb-fixture-" + HexEncode(RandomBytes(4))); }
  void TearDown() override { (void)RemoveAll(root_); }

  // The first column of every row of `sql` on the closed library's file, as texts.
  std::vector<std::string> Query(const std::string& db_path, const std::string& sql) {
    // Each call opens and closes its own connection, so no state carries over from one query to
    // the next.
    std::vector<std::string> rows;
    sqlite3* db = nullptr;
    // Read-only without the create flag: a wrong path fails here instead of leaving a new empty
    // database behind, and no check can change what it looks at.
    EXPECT_EQ(sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    // stmt stays null when the statement did not compile, so the loop is skipped and the failed
    // EXPECT above tells why.
    while (stmt && sqlite3_step(stmt) == SQLITE_ROW) {
      const unsigned char* t = sqlite3_column_text(stmt, 0);
      // SQLite hands back a null pointer for an SQL NULL, which a std::string cannot be built
      // from. The word NULL also keeps such a value apart from an empty text.
      rows.emplace_back(t ? reinterpret_cast<const char*>(t) : "NULL");
    }
    // The statement goes before the connection: sqlite3_close refuses to close while a statement
    // is still alive.
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return rows;
  }

  std::string root_;
};

INSTANTIATE_TEST_SUITE_P(BothSchemas, FixtureTest, ::testing::Values(Schema::kZotero7, Schema::kZotero10),
                         SchemaTestName);

TEST_P(FixtureTest, NewDatabaseHasZoterosSchemaTypesAndMyLibrary) {
  ASSERT_OK_AND_ASSIGN(lib, Library::Create(root_, GetParam()));
  std::string path = lib->db_path();
  ASSERT_OK(lib->Close());

  ASSERT_OK_AND_ASSIGN(dir, SchemaDir());
  ASSERT_OK_AND_ASSIGN(text, ReadFile(JoinPath(dir, "global-schema-v40", "schema.json")));
  ASSERT_OK_AND_ASSIGN(schema, json::Parse(text));
  // The expected count comes from schema.json itself, so a type lost on the way into the database
  // shows without a number to keep up to date here.
  EXPECT_EQ(Query(path, "SELECT COUNT(*) FROM itemTypes"), std::vector<std::string>{std::to_string(schema["itemTypes"].size())});
  EXPECT_EQ(Query(path, "SELECT COUNT(*) FROM itemTypesCombined"), Query(path, "SELECT COUNT(*) FROM itemTypes"));

  // Base-field mappings as the global schema states them.
  const std::tuple<std::string, std::string, std::string> mappings[] = {
      {"bookSection", "bookTitle", "publicationTitle"},
      {"conferencePaper", "proceedingsTitle", "publicationTitle"},
      {"webpage", "websiteTitle", "publicationTitle"},
      {"case", "caseName", "title"},
      {"case", "dateDecided", "date"},
  };
  // fields is joined twice, as f for the type's own field and as b for the base field it stands
  // for. A count of 1 rules out both a missing mapping and a doubled one.
  for (const auto& [type, field, base] : mappings) {
    std::string sql = "SELECT COUNT(*) FROM baseFieldMappings m JOIN itemTypes t ON t.itemTypeID = m.itemTypeID "
                      "JOIN fields f ON f.fieldID = m.fieldID JOIN fields b ON b.fieldID = m.baseFieldID "
                      "WHERE t.typeName = '" + type + "' AND f.fieldName = '" + field + "' AND b.fieldName = '" + base + "'";
    EXPECT_EQ(Query(path, sql), std::vector<std::string>{"1"}) << type << "." << field;
  }
  EXPECT_EQ(Query(path, "SELECT type FROM libraries"), std::vector<std::string>{"user"});
  std::string userdata = GetParam() == Schema::kZotero7 ? "123" : "129";
  EXPECT_EQ(Query(path, "SELECT version FROM version WHERE schema = 'userdata'"), std::vector<std::string>{userdata});
  EXPECT_EQ(Query(path, "SELECT version FROM version WHERE schema = 'globalSchema'"), std::vector<std::string>{"40"});
  // Write-ahead logging is recorded in the database file, so a fresh connection reports it; a file
  // without that mark reports the default, delete.
  std::string journal = GetParam() == Schema::kZotero7 ? "delete" : "wal";
  EXPECT_EQ(Query(path, "PRAGMA journal_mode"), std::vector<std::string>{journal});
  auto client_version = Query(path, "SELECT COUNT(*) FROM pragma_table_info('items') WHERE name = 'clientVersion'");
  EXPECT_EQ(client_version, std::vector<std::string>{GetParam() == Schema::kZotero7 ? "0" : "1"});
}

TEST_P(FixtureTest, StoresItemsTheWayZoteroDoes) {
  ASSERT_OK_AND_ASSIGN(lib, Library::Create(root_, GetParam()));
  ASSERT_OK(lib->AddItem({.type = "book",
                          .fields = {{"title", "T"}, {"date", MultipartDate("2017-00-00", "2017")}},
                          .creators = {Person("Smith", "Jane"), OneField("WHO")},
                          .key = "BKKK2345"}));
  ASSERT_OK_AND_ASSIGN(pdf, lib->AddAttachment({.parent = "BKKK2345", .file_name = "a b.pdf", .content = "PDF"}));
  std::string path = lib->db_path();
  ASSERT_OK(lib->Close());

  // A one-field name lies in lastName with an empty firstName and fieldMode 1, hence WHO, nothing,
  // 1. Ordering by creatorID keeps the result in the order of insertion.
  EXPECT_EQ(Query(path, "SELECT lastName || '|' || firstName || '|' || fieldMode FROM creators ORDER BY creatorID"),
            (std::vector<std::string>{"Smith|Jane|0", "WHO||1"}));
  // Both parts of the date are stored as one text with a space between: 2017-00-00 and 2017 become
  // "2017-00-00 2017".
  EXPECT_EQ(Query(path, "SELECT v.value FROM itemData d JOIN itemDataValues v ON v.valueID = d.valueID "
                        "JOIN fields f ON f.fieldID = d.fieldID WHERE f.fieldName = 'date'"),
            std::vector<std::string>{"2017-00-00 2017"});
  // The row holds the bare file name behind "storage:"; the folder on disk is named by the
  // attachment's key, which AddAttachment returned in pdf.
  EXPECT_EQ(Query(path, "SELECT path FROM itemAttachments"), std::vector<std::string>{"storage:a b.pdf"});
  EXPECT_EQ(*ReadFile(JoinPath(root_, "storage", pdf, "a b.pdf")), "PDF");
}

TEST_P(FixtureTest, RefusesWhatZoteroWouldNotStore) {
  ASSERT_OK_AND_ASSIGN(lib, Library::Create(root_, GetParam()));
  const std::pair<ItemSpec, std::string> cases[] = {
      {{.type = "case", .fields = {{"title", "x"}}}, "zotero fixture: \"title\" is not a field of case"},
      {{.type = "notAType"}, "zotero fixture: unknown item type \"notAType\""},
      {{.type = "book", .creators = {Person("A", "B", "counsel")}}, "zotero fixture: \"counsel\" is not a creator type of book"},
      {{.type = "book", .collections = {"NONE2222"}}, "zotero fixture: no collection NONE2222 in library 1"},
  };
  for (const auto& [desc, text] : cases) {
    // Each refused item gets a transaction of its own, so whatever was written before the refusal
    // is undone. The result is checked after the rollback, so a failed check does not return with
    // the transaction open.
    ASSERT_OK(lib->Begin());
    auto r = lib->AddItem(desc);
    ASSERT_OK(lib->Rollback());
    ASSERT_FALSE(r.has_value()) << text;
    EXPECT_EQ(r.error().Text(), text);
  }
  auto orphan = lib->AddAttachment({.parent = "NONE2222"});
  ASSERT_FALSE(orphan.has_value());
  EXPECT_EQ(orphan.error().Text(), "zotero fixture: no item NONE2222 in library 1");
  auto again = Library::Create(root_, GetParam());
  ASSERT_FALSE(again.has_value());
  // Just the end is compared, because the path in the message holds the random folder name.
  EXPECT_TRUE(HasSuffix(again.error().Text(), "zotero.sqlite already exists")) << again.error().Text();
  auto leave_wal = Library::Create(JoinPath(root_, "seven"), Schema::kZotero7);
  ASSERT_TRUE(leave_wal.has_value());
  // The kZotero7 schema keeps a rollback journal, so there is no write-ahead log to leave and the
  // close must fail.
  EXPECT_FALSE((*leave_wal)->Close(Library::CloseMode::kLeaveWal).has_value());
}

}  // namespace
}  // namespace qb::zotero_fixture
