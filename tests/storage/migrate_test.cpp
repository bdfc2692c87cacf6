// Files of every earlier shape: migrated to the current shape with their rows kept, resumed
// after an interrupted or failed step, and the one-time workspace backfill.
#include "legacy_shapes.h"
#include "storage_fixture.h"

namespace qb::storage {
namespace {

using testing::RawDb;
using testing::SchemaOf;
using testing::StoreTest;

// Rows of a query joined with "|", one text per row.
std::vector<std::string> Joined(RawDb& db, const std::string& sql) {
  // An empty text leaves nothing between two bars and an SQL NULL shows as the word NULL, so the
  // expected rows can tell the two apart: in "1|full|0|completed||NULL|1" the target folder is
  // empty and its id is NULL.
  std::vector<std::string> out;
  for (const auto& row : db.Rows(sql)) {
    std::string line;
    for (size_t i = 0; i < row.size(); ++i) line += (i ? "|" : "") + row[i];
    out.push_back(line);
  }
  return out;
}

// Fixture for tests that start from a file of an older shape. The order matters: WriteShape puts
// the file where the store belongs, opening the store migrates it, and a raw connection then looks
// at the result.
class MigrateTest : public StoreTest {
 protected:
  void WriteShape(const std::string& sql) {
    // SQLite creates a missing file but not a missing directory. A failed ASSERT only leaves this
    // helper, which is why callers wrap it in ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(MakeDirs(dir_).has_value());
    RawDb raw(DbPath());
    raw.Exec(sql);
  }
  // The schema of a file that this program created new.
  std::map<std::string, std::vector<std::string>> FreshSchema() {
    // The directory is separate from dir_, so the file under test is not touched. Comparing with a
    // file the program made itself means a schema change needs no second list here.
    const std::string fresh_dir = JoinPath(root_, "fresh");
    auto fresh = Open(fresh_dir, "", 0);
    // ASSERT needs a void function, so this one records the failure with EXPECT and guards the use
    // of the result itself.
    EXPECT_TRUE(fresh.has_value());
    if (fresh) (void)(*fresh)->Close();
    RawDb raw(JoinPath(fresh_dir, std::string(kDefaultFileName)));
    return SchemaOf(raw);
  }
};

// The queries name their columns, so the order in which a table declares them does not matter, and
// they sort by id where several rows can come back. The cursor and settings queries have no order
// and are used with at most one row.
constexpr const char* kMappingRows =
    "SELECT id, source_key, workspace_id, target_folder_id, literature_id, source_version, "
    "post_done, att_md5, att_size, att_mtime, synced_at FROM sync_mapping ORDER BY id";
constexpr const char* kFolderRows =
    "SELECT id, source_key, workspace_id, folder_id, synced_at FROM folder_mapping ORDER BY id";
constexpr const char* kTagRows =
    "SELECT id, tag_name, workspace_id, tag_id, synced_at FROM tag_mapping ORDER BY id";
constexpr const char* kCursorRows =
    "SELECT source_id, server_instance, workspace_id, target_folder_id, items_version, "
    "collections_version, scope_signature, updated_at FROM sync_cursor";
constexpr const char* kTaskRows =
    "SELECT id, mode, workspace_id, status, target_folder, target_folder_id, failed_items "
    "FROM sync_task ORDER BY id";
constexpr const char* kItemRows =
    "SELECT id, task_id, source_key, title, status, literature_id, post_done, error_message "
    "FROM sync_task_item ORDER BY id";
constexpr const char* kLogRows = "SELECT task_id, at, level, text FROM sync_task_log ORDER BY id";
constexpr const char* kConfigRows = "SELECT config_key, config_value FROM app_config";

// One older file: the SQL that builds it and what selected tables must hold after the migration. A
// table whose query is not listed has its schema checked but not its rows.
struct ShapeCase {
  const char* name;
  const char* sql;
  std::vector<std::pair<const char*, std::vector<std::string>>> rows;  // query -> rows after
};

TEST_F(MigrateTest, EveryEarlierShapeReachesTheNewShapeWithItsRows) {
  // Taken once, before the loop, as every case must end in this same schema.
  const auto fresh = FreshSchema();
  // A rebuilt mapping table numbers its rows afresh: in the first shape, literature 501 and 502
  // had ids 5 and 9 and come out as 1 and 2. Columns that a shape lacked get fixed values, while
  // those it had are carried over, such as the post_done of 0 in the workspace shape or the two
  // AAAA rows for folders 0 and 55. A task's unknown target folder id becomes NULL, not 0, since 0
  // is a folder value of its own.
  const ShapeCase cases[] = {
      {"first shape",
       testing::kShapeFirst,
       {
           // New ids in copy order, workspace and target folder 0, post-processing done.
           {kMappingRows,
            {"1|AAAA|0|0|501|7|1||0|0|2023-01-02 03:04:05",
             "2|BBBB|0|0|502|8|1||0|0|2023-01-02 03:04:06"}},
           {kFolderRows, {"1|COLL|0|601|2023-01-02 03:04:07"}},
           {kTagRows, {"1|physics|0|701|2023-01-02 03:04:08"}},
           {kCursorRows, {"zotero|srv|0|0|120|33||2023-01-02 03:04:09"}},
           {kTaskRows, {"1|full|0|completed||NULL|1"}},
           {kItemRows,
            {"1|1|AAAA||uploaded|501|0|NULL", "2|1|CCCC||failed|NULL|0|timeout"}},
           {kLogRows, {}},
           {kConfigRows, {"ui.language|en-US"}},
       }},
      {"workspace shape",
       testing::kShapeWorkspace,
       {
           {kMappingRows,
            {"1|AAAA|7|0|501|7|0||0|0|2023-01-02 03:04:05",
             "2|BBBB|7|0|502|8|1||0|0|2023-01-02 03:04:06"}},
           {kFolderRows, {"1|COLL|7|601|2023-01-02 03:04:07"}},
           {kTagRows, {"1|physics|7|701|2023-01-02 03:04:08"}},
           {kCursorRows, {"zotero|srv|7|0|120|33||2023-01-02 03:04:09"}},
           {kTaskRows, {"1|incremental|7|running||NULL|0"}},
           {kItemRows, {"1|1|AAAA|A title|failed|501|0|NULL"}},
           {kLogRows, {"1|2023-01-02 03:00:01.123|info|started"}},
       }},
      {"target folder shape",
       testing::kShapeTargetFolder,
       {
           {kMappingRows,
            {"1|AAAA|7|0|501|7|1||0|0|2023-01-02 03:04:05",
             "2|AAAA|7|55|503|7|0||0|0|2023-01-02 03:04:06"}},
           {kCursorRows, {"zotero|srv|7|55|120|33||2023-01-02 03:04:09"}},
           {kTaskRows, {"1|full|7|completed||NULL|0"}},
           {kFolderRows, {}},
       }},
      {"signature shape",
       testing::kShapeSignature,
       {
           {kMappingRows, {"1|AAAA|7|55|501|7|1||0|0|2023-01-02 03:04:05"}},
           {kCursorRows, {"zotero|srv|7|55|120|33|e3b0c44298fc1c14|2023-01-02 03:04:09"}},
           {kTaskRows, {"1|full|7|completed|Library / Physics|NULL|0"}},
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    (void)RemoveAll(dir_);
    ASSERT_NO_FATAL_FAILURE(WriteShape(c.sql));
    ASSERT_NO_FATAL_FAILURE(OpenStore());
    // Closing first means the raw connection looks at what the migration left in the file, with no
    // store still at work on it.
    QB_ASSERT_OK(store_->Close());
    RawDb raw(DbPath());
    testing::ExpectSameSchema(SchemaOf(raw), fresh);
    EXPECT_EQ(raw.Value("PRAGMA user_version"), std::to_string(kSchemaVersion));
    // The query is printed on a mismatch, because the trace names only the shape and not the
    // table.
    for (const auto& [query, want] : c.rows) EXPECT_EQ(Joined(raw, query), want) << query;
  }
}

TEST_F(MigrateTest, MigratedRowsReadBackThroughTheStore) {
  ASSERT_NO_FATAL_FAILURE(WriteShape(testing::kShapeFirst));
  ASSERT_NO_FATAL_FAILURE(OpenStore());
  // Rows from before workspaces and target folders existed are found under 0 for both.
  const Scope old_scope{"zotero", "srv", 0, 0, ""};
  QB_ASSERT_OK_AND_ASSIGN(mapping, store_->GetMappingPost(old_scope, "AAAA"));
  ASSERT_TRUE(mapping.has_value());
  EXPECT_EQ(mapping->LiteratureID, 501);
  EXPECT_TRUE(mapping->PostDone);  // written before the flag existed: complete
  QB_ASSERT_OK_AND_ASSIGN(cursor, store_->GetCursor(old_scope));
  EXPECT_EQ(cursor, (Cursor{120, 33, ""}));
  QB_ASSERT_OK_AND_ASSIGN(task, store_->GetTask(1));
  ASSERT_TRUE(task.has_value());
  // The row itself still says completed, with a failed count of 1; the store reports such a task
  // as partial-failed when it is read.
  EXPECT_EQ(task->Status, "partial-failed");
  // The failure of a task from before target folders were kept is found under any of them.
  for (int64_t target : {0, 55}) {
    // The scope names other-instance, not the srv under which the mapping and cursor were found,
    // and the failure is still returned: this lookup does not narrow by instance.
    QB_ASSERT_OK_AND_ASSIGN(failed, store_->FailedItemsInScope(Scope{"zotero", "other-instance", 0, target, ""}));
    ASSERT_EQ(failed.size(), 1u) << target;
    EXPECT_EQ(failed[0].SourceKey, "CCCC");
    EXPECT_EQ(failed[0].Reason, "timeout");
  }
  // New writes work on the rebuilt tables and continue their ids.
  QB_ASSERT_OK(store_->SetMapping(old_scope, "DDDD", 504, 1));
  RawDb raw(DbPath());
  // The two migrated rows took ids 1 and 2, so the next is 3. Had the old numbering gone on after
  // 5 and 9, it would be 10.
  EXPECT_EQ(raw.Value("SELECT id FROM sync_mapping WHERE source_key = 'DDDD'"), "3");
}

TEST_F(MigrateTest, LeftoverOfAnInterruptedRebuildIsDropped) {
  // The leftover has the name the rebuild uses for its working table, with a column that fits
  // nothing. Creating a table under a name already taken fails in SQLite, so the migration has to
  // remove it first.
  ASSERT_NO_FATAL_FAILURE(WriteShape(std::string(testing::kShapeFirst) +
                                     "CREATE TABLE sync_mapping_new (half TEXT);"
                                     "INSERT INTO sync_mapping_new VALUES ('x');"));
  ASSERT_NO_FATAL_FAILURE(OpenStore());
  QB_ASSERT_OK(store_->Close());
  RawDb raw(DbPath());
  testing::ExpectSameSchema(SchemaOf(raw), FreshSchema());
  // The old table still held the rows when the rebuild was cut short, so both must arrive and
  // nothing may come from the leftover.
  EXPECT_EQ(raw.Value("SELECT count(*) FROM sync_mapping"), "2");
}

TEST_F(MigrateTest, FailedRebuildKeepsTheOldTableAndResumesOnTheNextOpen) {
  // A first-shape file whose mapping table let a row without literature id through: the
  // rebuild into the NOT NULL shape fails.
  std::string shape = testing::kShapeFirst;
  // The search text must match the shape's SQL exactly. If that SQL changes, find returns npos and
  // replace throws, so the test cannot go on with an unaltered table.
  const std::string strict = "literature_id INTEGER NOT NULL, source_version";
  shape.replace(shape.find(strict), strict.size(), "literature_id INTEGER, source_version");
  // The source key is the ordinary text 'NULL'; only the literature id is a real SQL NULL. The row
  // gets id 10, after 5 and 9.
  shape += "INSERT INTO sync_mapping (source_id, source_key, server_instance, literature_id) "
           "VALUES ('zotero', 'NULL', 'srv', NULL);";
  ASSERT_NO_FATAL_FAILURE(WriteShape(shape));

  // Open is called directly because the failure itself is wanted here; OpenStore is for opens that
  // must succeed.
  auto failed = Open(dir_, "", 0);
  ASSERT_FALSE(failed.has_value());
  // rfind from position 0 tests for a prefix, leaving the rest of SQLite's message open.
  EXPECT_EQ(failed.error().Text().rfind("storage: rebuild sync_mapping failed: NOT NULL", 0), 0u)
      << failed.error().Text();
  // SQLite removes the -wal file when the last connection closes cleanly, so one still present
  // would point to a connection that the failed open kept.
  EXPECT_FALSE(PathExists(DbPath() + "-wal")) << "the connection was left open";
  {
    RawDb raw(DbPath());
    // Steps before the failure are done; the failed rebuild left the old table as it was.
    EXPECT_EQ(raw.Value("SELECT count(*) FROM pragma_table_info('sync_task_item') "
                        "WHERE name = 'title'"),
              "1");
    // The old columns and, below, the old ids 5, 9 and 10 show that neither the new table nor its
    // renumbered rows were kept.
    EXPECT_EQ(raw.Value("SELECT count(*) FROM pragma_table_info('sync_mapping') "
                        "WHERE name = 'workspace_id'"),
              "0");
    EXPECT_EQ(Joined(raw, "SELECT id, literature_id FROM sync_mapping ORDER BY id"),
              (std::vector<std::string>{"5|501", "9|502", "10|NULL"}));
    EXPECT_EQ(raw.Value("SELECT count(*) FROM sqlite_schema WHERE name = 'sync_mapping_new'"), "0");
    // With the NULL replaced by 0 the copy can meet the NOT NULL rule, so the next open can finish
    // the step that failed.
    raw.Exec("UPDATE sync_mapping SET literature_id = 0 WHERE literature_id IS NULL");
  }
  ASSERT_NO_FATAL_FAILURE(OpenStore());
  QB_ASSERT_OK(store_->Close());
  RawDb raw(DbPath());
  // The workspace_id column did not exist before, so this query also proves that the rebuild ran,
  // and that all three rows came through it.
  EXPECT_EQ(raw.Value("SELECT count(*) FROM sync_mapping WHERE workspace_id = 0"), "3");
}

TEST_F(MigrateTest, BackfillMovesWorkspaceZeroRowsOnce) {
  ASSERT_NO_FATAL_FAILURE(WriteShape(testing::kShapeFirst));
  ASSERT_NO_FATAL_FAILURE(OpenStore());
  // A row that already belongs to a workspace stays where it is.
  const Scope other{"zotero", "srv", 3, 0, ""};
  QB_ASSERT_OK(store_->SetMapping(other, "EEEE", 505, 1));
  // The old task's CCCC failed, and failed again in a task of workspace 0; so did DDDD. CCCC
  // was then attempted again in workspace 9, successfully.
  QB_ASSERT_OK_AND_ASSIGN(in_zero, store_->CreateTask("incremental", Scope{"zotero", "srv", 0, 0, ""}));
  QB_ASSERT_OK(store_->UpsertTaskItem(in_zero, "CCCC", "failed", 0, "timeout"));
  QB_ASSERT_OK(store_->UpsertTaskItem(in_zero, "DDDD", "failed", 0, "disk full"));
  QB_ASSERT_OK_AND_ASSIGN(in_nine, store_->CreateTask("incremental", Scope{"zotero", "srv", 9, 0, ""}));
  QB_ASSERT_OK(store_->UpsertTaskItem(in_nine, "CCCC", "uploaded", 503, ""));

  for (int64_t none : {0, -1}) {
    // A workspace of 0 or below moves nothing and is not an error. Both are tried before the real
    // call, while there are still rows that could be moved by mistake.
    QB_ASSERT_OK_AND_ASSIGN(moved, store_->BackfillWorkspace(none));
    EXPECT_EQ(moved, 0);
  }
  QB_ASSERT_OK_AND_ASSIGN(moved, store_->BackfillWorkspace(9));
  // The two tasks are the migrated one and in_zero. Their items are not counted, as they belong to
  // a workspace only through their task.
  EXPECT_EQ(moved, 7);  // 2 mappings, 1 folder, 1 tag, 1 cursor, 2 tasks
  // No row is left in workspace 0, so a repeated call finds nothing to move and returns 0.
  QB_ASSERT_OK_AND_ASSIGN(again, store_->BackfillWorkspace(9));
  EXPECT_EQ(again, 0);

  const Scope moved_scope{"zotero", "srv", 9, 0, ""};
  QB_ASSERT_OK_AND_ASSIGN(mapping, store_->GetMapping(moved_scope, "AAAA"));
  EXPECT_TRUE(mapping.has_value());
  QB_ASSERT_OK_AND_ASSIGN(kept, store_->GetMapping(other, "EEEE"));
  EXPECT_TRUE(kept.has_value());
  QB_ASSERT_OK_AND_ASSIGN(folders, store_->ListFolderMappings(moved_scope));
  EXPECT_EQ(folders, (std::map<std::string, int64_t>{{"COLL", 601}}));
  QB_ASSERT_OK_AND_ASSIGN(cursor, store_->GetCursor(moved_scope));
  EXPECT_EQ(cursor.ItemsVersion, 120);
  QB_ASSERT_OK_AND_ASSIGN(tasks, store_->ListTasks(0, 9));
  // The two moved tasks join in_nine, which was in workspace 9 from the start.
  EXPECT_EQ(tasks.size(), 3u);
  // The moved attempts count in workspace 9, where CCCC's latest attempt is the later success.
  QB_ASSERT_OK_AND_ASSIGN(failed, store_->FailedItemsInScope(moved_scope));
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].SourceKey, "DDDD");
  // The listing by workspace must agree with the one by scope: CCCC is left out of both because of
  // its later success.
  QB_ASSERT_OK_AND_ASSIGN(history_view, store_->FailedItems(0, 9));
  ASSERT_EQ(history_view.size(), 1u);
  EXPECT_EQ(history_view[0].SourceKey, "DDDD");
  // The failures must not stay behind under the old workspace, where they would be found a second
  // time.
  QB_ASSERT_OK_AND_ASSIGN(left, store_->FailedItemsInScope(Scope{"zotero", "srv", 0, 0, ""}));
  EXPECT_TRUE(left.empty());
}

TEST_F(MigrateTest, BackfillThatWouldDuplicateAKeyChangesNothing) {
  ASSERT_NO_FATAL_FAILURE(OpenStore());
  const Scope zero{"zotero", "srv", 0, 0, ""};
  const Scope nine{"zotero", "srv", 9, 0, ""};
  QB_ASSERT_OK(store_->SetMapping(zero, "AAAA", 501, 1));
  QB_ASSERT_OK(store_->SetFolderMapping(zero, "COLL", 601));
  QB_ASSERT_OK(store_->SetTagMapping(zero, "physics", 701));
  // Tag names are unique per source, instance and workspace, so moving the physics of workspace 0
  // to 9 would make a second row with the same key. The mapping and the folder have no counterpart
  // in 9 and could move by themselves.
  QB_ASSERT_OK(store_->SetTagMapping(nine, "physics", 901));  // the clash, in the third table

  auto r = store_->BackfillWorkspace(9);
  ASSERT_FALSE(r.has_value());
  // The message names the table that failed, which shows that the backfill got as far as the tags
  // before it stopped.
  EXPECT_EQ(r.error().Text().rfind("storage: backfill tag_mapping workspace failed: UNIQUE", 0), 0u)
      << r.error().Text();
  EXPECT_TRUE(sqlite::HasCode(r.error(), SQLITE_CONSTRAINT));
  // The two tables updated before the clash were rolled back.
  QB_ASSERT_OK_AND_ASSIGN(mapping, store_->GetMapping(zero, "AAAA"));
  EXPECT_TRUE(mapping.has_value());
  QB_ASSERT_OK_AND_ASSIGN(folder, store_->GetFolderMapping(zero, "COLL"));
  EXPECT_EQ(folder, std::optional<int64_t>(601));
}

}  // namespace
}  // namespace qb::storage
