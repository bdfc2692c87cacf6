// Opening the database: a new file's schema, the connection's settings, file modes, paths, and
// files that must be refused untouched.
#include <sys/stat.h>

#include <cerrno>
#include <functional>
#include <optional>
#include <thread>

#include "base/place_file.h"
#include "sqlite/sqlite.h"
#include "storage_fixture.h"

namespace qb::storage {
namespace {

using testing::OpenedStoreTest;
using testing::RawDb;
using testing::SchemaOf;
using testing::StoreTest;

// The shape of a new file, table by table, in the form SchemaOf writes.
const std::map<std::string, std::vector<std::string>>& NewFileSchema() {
  static const auto* schema = new std::map<std::string, std::vector<std::string>>{
      {"app_config",
       {"column config_key TEXT PK1", "column config_value TEXT NOT NULL", "unique(config_key)"}},
      {"folder_mapping",
       {"autoincrement", "column folder_id INTEGER NOT NULL", "column id INTEGER PK1",
        "column server_instance TEXT NOT NULL", "column source_id TEXT NOT NULL",
        "column source_key TEXT NOT NULL",
        "column synced_at TEXT NOT NULL DEFAULT datetime('now', 'localtime')",
        "column workspace_id INTEGER NOT NULL DEFAULT 0",
        "index idx_folder_mapping_scope(workspace_id,source_id,server_instance)",
        "unique(source_id,source_key,server_instance,workspace_id)"}},
      {"sync_cursor",
       {"column collections_version INTEGER NOT NULL DEFAULT 0",
        "column items_version INTEGER NOT NULL DEFAULT 0",
        "column scope_signature TEXT NOT NULL DEFAULT ''",
        "column server_instance TEXT NOT NULL PK2", "column source_id TEXT NOT NULL PK1",
        "column target_folder_id INTEGER NOT NULL DEFAULT 0 PK4",
        "column updated_at TEXT NOT NULL DEFAULT datetime('now', 'localtime')",
        "column workspace_id INTEGER NOT NULL DEFAULT 0 PK3",
        "unique(source_id,server_instance,workspace_id,target_folder_id)"}},
      {"sync_mapping",
       {"autoincrement", "column att_md5 TEXT NOT NULL DEFAULT ''",
        "column att_mtime INTEGER NOT NULL DEFAULT 0", "column att_size INTEGER NOT NULL DEFAULT 0",
        "column id INTEGER PK1", "column literature_id INTEGER NOT NULL",
        "column post_done INTEGER NOT NULL DEFAULT 1", "column server_instance TEXT NOT NULL",
        "column source_id TEXT NOT NULL", "column source_key TEXT NOT NULL",
        "column source_version INTEGER NOT NULL DEFAULT 0",
        "column synced_at TEXT NOT NULL DEFAULT datetime('now', 'localtime')",
        "column target_folder_id INTEGER NOT NULL DEFAULT 0",
        "column workspace_id INTEGER NOT NULL DEFAULT 0",
        "index idx_mapping_scope(workspace_id,source_id,server_instance)",
        "unique(source_id,source_key,server_instance,workspace_id,target_folder_id)"}},
      {"tag_mapping",
       {"autoincrement", "column id INTEGER PK1", "column server_instance TEXT NOT NULL",
        "column source_id TEXT NOT NULL",
        "column synced_at TEXT NOT NULL DEFAULT datetime('now', 'localtime')",
        "column tag_id INTEGER NOT NULL", "column tag_name TEXT NOT NULL",
        "column workspace_id INTEGER NOT NULL DEFAULT 0",
        "index idx_tag_mapping_scope(workspace_id,source_id,server_instance)",
        "unique(source_id,server_instance,tag_name,workspace_id)"}},
      {"sync_task",
       {"autoincrement", "column created_at TEXT NOT NULL DEFAULT datetime('now', 'localtime')",
        "column error_message TEXT", "column failed_items INTEGER NOT NULL DEFAULT 0",
        "column finished_at TEXT", "column id INTEGER PK1", "column mode TEXT NOT NULL",
        "column server_instance TEXT NOT NULL", "column skipped_items INTEGER NOT NULL DEFAULT 0",
        "column source_id TEXT NOT NULL", "column started_at TEXT", "column status TEXT NOT NULL",
        "column target_folder TEXT NOT NULL DEFAULT ''", "column target_folder_id INTEGER",
        "column total_items INTEGER NOT NULL DEFAULT 0",
        "column uploaded_items INTEGER NOT NULL DEFAULT 0",
        "column workspace_id INTEGER NOT NULL DEFAULT 0",
        "index idx_task_workspace(workspace_id,id)"}},
      {"sync_task_item",
       {"autoincrement", "column error_message TEXT", "column id INTEGER PK1",
        "column literature_id INTEGER", "column post_done INTEGER NOT NULL DEFAULT 0",
        "column source_key TEXT NOT NULL", "column status TEXT NOT NULL",
        "column task_id INTEGER NOT NULL", "column title TEXT NOT NULL DEFAULT ''",
        "foreign key task_id -> sync_task(id)", "index idx_task_item_task_status(task_id,status)",
        "unique(task_id,source_key)"}},
      {"sync_item_latest",
       {"column item_id INTEGER NOT NULL", "column source_id TEXT NOT NULL PK1",
        "column source_key TEXT NOT NULL PK3", "column target_folder_id INTEGER NOT NULL PK4",
        "column workspace_id INTEGER NOT NULL PK2",
        "unique(source_id,workspace_id,source_key,target_folder_id)"}},
      {"sync_task_log",
       {"autoincrement", "column at TEXT NOT NULL", "column id INTEGER PK1",
        "column level TEXT NOT NULL", "column task_id INTEGER NOT NULL", "column text TEXT NOT NULL",
        "foreign key task_id -> sync_task(id)", "index idx_task_log_task(task_id,id)"}},
  };
  return *schema;
}

std::string ReadAll(const std::string& path) {
  auto data = ReadFile(path);
  EXPECT_TRUE(data.has_value()) << path;
  return data ? *data : "";
}

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

TEST_F(StoreTest, NewFileHasEveryTableKeyDefaultAndIndex) {
  ASSERT_NO_FATAL_FAILURE(OpenStore());
  RawDb raw(DbPath());
  testing::Schema want = NewFileSchema();
  for (auto& [table, lines] : want) std::sort(lines.begin(), lines.end());
  testing::ExpectSameSchema(SchemaOf(raw), want);
  EXPECT_EQ(raw.Value("PRAGMA user_version"), std::to_string(kSchemaVersion));
}

TEST_F(StoreTest, MissingDataDirectoryAndFilesAreCreatedOwnerOnly) {
  dir_ = JoinPath(root_, "deep", "er", "data");
  ASSERT_NO_FATAL_FAILURE(OpenStore());
  EXPECT_EQ(store_->Path(), DbPath());
  EXPECT_EQ(ModeOf(dir_), 0700u);
  EXPECT_EQ(ModeOf(JoinPath(root_, "deep")), 0700u);
  QB_ASSERT_OK(store_->SetConfig("k", "v"));  // a write brings the -wal and -shm files
  for (const char* suffix : {"", "-wal", "-shm"}) {
    ASSERT_TRUE(PathExists(DbPath() + suffix)) << suffix;
    EXPECT_EQ(ModeOf(DbPath() + suffix), 0600u) << suffix;
  }
}

TEST_F(StoreTest, ConnectionRunsInWalModeWithForeignKeys) {
  ASSERT_NO_FATAL_FAILURE(OpenStore());
  RawDb raw(DbPath());
  EXPECT_EQ(raw.Value("PRAGMA journal_mode"), "wal");  // kept in the file
  // Foreign keys are a setting of the store's own connection: an item of an unknown task fails.
  auto r = store_->UpsertTaskItem(999, "K", "failed", 0, "");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text().rfind("storage: write task item failed: FOREIGN KEY", 0), 0u)
      << r.error().Text();
  EXPECT_TRUE(sqlite::HasCode(r.error(), SQLITE_CONSTRAINT));
}

TEST_F(StoreTest, BusyTimeoutMakesWritesWaitForAnotherConnection) {
  // With a time-out of 1 ms a write gives up at once on a file another program is writing.
  {
    auto opened = Open(dir_, "", 1);
    ASSERT_TRUE(opened.has_value()) << opened.error().Text();
    RawDb other(DbPath());
    other.Exec("BEGIN IMMEDIATE");
    auto r = (*opened)->SetConfig("k", "v");
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(sqlite::HasCode(r.error(), SQLITE_BUSY)) << r.error().Text();
    EXPECT_EQ(r.error().Text().rfind("storage: write settings failed: ", 0), 0u);
    other.Exec("ROLLBACK");
  }
  // A time-out of 0 means the default 5000 ms: the write waits until the other one ends.
  ASSERT_NO_FATAL_FAILURE(OpenStore());
  RawDb other(DbPath());
  other.Exec("BEGIN IMMEDIATE");
  std::jthread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    other.Exec("COMMIT");
  });
  QB_ASSERT_OK(store_->SetConfig("k", "v"));
}

TEST_F(StoreTest, FileNameAndPathsAreTakenLiterally) {
  struct Case {
    std::string dir;
    std::string file;
    std::string want_file;
  };
  const Case cases[] = {
      {"with blank", "", "quillbridge.db"},
      {"what?x=1", "", "quillbridge.db"},
      {"hash#tag", "custom.db", "custom.db"},
      {"per%20cent", "a b?c#d.db", "a b?c#d.db"},
  };
  for (const auto& c : cases) {
    const std::string dir = JoinPath(root_, c.dir);
    auto opened = Open(dir, c.file, 0);
    ASSERT_TRUE(opened.has_value()) << c.dir << ": " << opened.error().Text();
    EXPECT_EQ((*opened)->Path(), JoinPath(dir, c.want_file));
    QB_ASSERT_OK((*opened)->SetConfig("k", c.dir));
    QB_ASSERT_OK((*opened)->Close());
    RawDb raw(JoinPath(dir, c.want_file));
    EXPECT_EQ(raw.Value("SELECT config_value FROM app_config"), c.dir);
  }
  // A path read as a URI would have been cut at "?" or "#".
  for (const char* cut : {"what", "hash"}) EXPECT_FALSE(PathExists(JoinPath(root_, cut)));
}

TEST_F(StoreTest, OpeningAnUpToDateFileAgainChangesNothing) {
  ASSERT_NO_FATAL_FAILURE(OpenStore());
  Scope scope{"zotero", "inst", 3, 0, ""};
  QB_ASSERT_OK(store_->SetMapping(scope, "A", 11, 2));
  QB_ASSERT_OK_AND_ASSIGN(task, store_->CreateTask("full", scope));
  QB_ASSERT_OK(store_->UpsertTaskItem(task, "A", "uploaded", 11, ""));
  QB_ASSERT_OK(store_->Close());
  std::string before_rows, before_schema;
  {
    RawDb raw(DbPath());
    before_rows = testing::DumpRows(raw);
    before_schema = raw.Value("SELECT group_concat(sql, ';') FROM sqlite_schema");
  }
  ASSERT_NO_FATAL_FAILURE(OpenStore());
  QB_ASSERT_OK(store_->Close());
  RawDb raw(DbPath());
  EXPECT_EQ(testing::DumpRows(raw), before_rows);
  EXPECT_EQ(raw.Value("SELECT group_concat(sql, ';') FROM sqlite_schema"), before_schema);
}

TEST_F(StoreTest, FileThatIsNotADatabaseIsRefusedUntouched) {
  // A real database to take a valid header from.
  std::string real;
  {
    RawDb raw(JoinPath(root_, "real.db"));
    raw.Exec("CREATE TABLE t(x); INSERT INTO t VALUES (1)");
  }
  real = ReadAll(JoinPath(root_, "real.db"));
  ASSERT_GE(real.size(), 100u);
  std::string garbage_pages(4096, '\x5a');

  struct Case {
    const char* name;
    std::string bytes;
    const char* want;  // words the error must hold
  };
  const Case cases[] = {
      {"text", "these are my notes, not a database\n", "file is not a database"},
      {"random", RandomBytes(8192), "file is not a database"},
      {"valid header, garbage pages", real.substr(0, 100) + garbage_pages.substr(100),
       "storage: read database"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(MakeDirs(dir_).has_value());
    ASSERT_TRUE(WriteFileAtomic(DbPath(), c.bytes, 0644).has_value());
    auto opened = Open(dir_, "", 0);
    ASSERT_FALSE(opened.has_value());
    const std::string text = opened.error().Text();
    EXPECT_EQ(text.rfind("storage: ", 0), 0u) << text;
    EXPECT_NE(text.find(c.want), std::string::npos) << text;
    EXPECT_EQ(ReadAll(DbPath()), c.bytes);
    EXPECT_EQ(ModeOf(DbPath()), 0644u);
    EXPECT_FALSE(PathExists(DbPath() + "-wal"));
    EXPECT_FALSE(PathExists(DbPath() + "-journal"));
  }
}

// An empty file where the store belongs, in a data directory the program has used, is a store
// that lost its content: opened as new, every later run would send the library again. It is
// refused untouched; an empty file anywhere else is a new store.
TEST_F(StoreTest, AnEmptiedStoreOfADirectoryInUseIsRefusedUntouched) {
  struct Case {
    const char* name;
    std::vector<std::string> beside;  // files of the data directory besides the store
    bool refused;
  };
  const Case cases[] = {
      {"beside the vault", {"vault.key"}, true},
      {"beside the session", {"auth.tokens"}, true},
      {"with a log that holds the content", {"vault.key", "quillbridge.db-wal"}, false},
      {"in a directory never used", {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(RemoveAll(dir_).has_value());
    ASSERT_TRUE(MakeDirs(dir_).has_value());
    ASSERT_TRUE(WriteFileAtomic(DbPath(), "", 0600).has_value());
    for (const std::string& name : c.beside) {
      // A log with content: that of a store whose every page is still in its log.
      std::string content = "x";
      if (name.ends_with("-wal")) {
        const std::string source = JoinPath(root_, "logged.db");
        RawDb raw(source);
        raw.Exec("PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0; CREATE TABLE t(x)");
        content = ReadAll(source + "-wal");
      }
      ASSERT_TRUE(WriteFileAtomic(JoinPath(dir_, name), content, 0600).has_value());
    }
    auto opened = Open(dir_, "", 0);
    if (!c.refused) {
      ASSERT_TRUE(opened.has_value()) << opened.error().Text();
      continue;
    }
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().Text(),
              "storage: database " + DbPath() +
                  " is empty although the data directory holds a session: the file was damaged (move it aside to "
                  "start over with an empty store)");
    EXPECT_EQ(ReadAll(DbPath()), "");
    EXPECT_FALSE(PathExists(DbPath() + "-wal"));
  }
}

// A new store is put in place whole: what an interrupted creation left under its temporary name
// is cleared, and the new file opens as a store again after it.
TEST_F(StoreTest, ANewStoreIsNeverLeftEmptyWhereTheStoreBelongs) {
  ASSERT_TRUE(MakeDirs(dir_).has_value());
  ASSERT_TRUE(WriteFileAtomic(JoinPath(dir_, "vault.key"), "key", 0600).has_value());
  ASSERT_TRUE(WriteFileAtomic(DbPath() + ".creating", "", 0644).has_value());  // cut short earlier
  ASSERT_NO_FATAL_FAILURE(OpenStore());
  QB_ASSERT_OK(store_->Close());
  EXPECT_FALSE(PathExists(DbPath() + ".creating"));
  EXPECT_GE(ReadAll(DbPath()).size(), 4096u);
  EXPECT_EQ(ModeOf(DbPath()), 0600u);
  ASSERT_NO_FATAL_FAILURE(OpenStore());
}

#ifdef QB_TEST_HOOKS
// Stands in for the calls that give a new store its name while alive.
using PlacementCalls = ScopedPlacementCallsForTest;

// File systems without hard links (vfat or exFAT on a USB stick, some network and FUSE file
// systems) refuse link(2), and some of them renameat2(2) with RENAME_NOREPLACE too. A new store
// gets its name all the same, whole and owner-only; a store that someone put in its place
// meanwhile is the one that opens, untouched.
TEST_F(StoreTest, ANewStoreGetsItsNameWhereHardLinksAreRefused) {
  // A store as a restored backup brings it, holding one setting.
  const std::string backup_dir = JoinPath(root_, "backup");
  {
    auto backup = Open(backup_dir, "", 0);
    ASSERT_TRUE(backup.has_value()) << backup.error().Text();
    QB_ASSERT_OK((*backup)->SetConfig("origin", "restored"));
    QB_ASSERT_OK((*backup)->Close());
  }
  const std::string restored = ReadAll(JoinPath(backup_dir, std::string(kDefaultFileName)));

  struct Case {
    const char* name;
    int link_error;
    std::optional<int> rename_error;  // nullopt: the real renameat2
    bool appears;                     // the restored store is put in place as the link is refused
  };
  const Case cases[] = {
      {"no hard links (vfat, exFAT)", EPERM, std::nullopt, false},
      {"no hard links, no RENAME_NOREPLACE", EPERM, EINVAL, false},
      {"neither call implemented (FUSE)", ENOSYS, ENOSYS, false},
      {"neither call supported (network share)", EOPNOTSUPP, EOPNOTSUPP, false},
      {"links across devices refused", EXDEV, std::nullopt, false},
      {"a store appears before the rename", EPERM, std::nullopt, true},
      {"a store appears before the copy", EPERM, EINVAL, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(RemoveAll(dir_).has_value());
    ASSERT_TRUE(MakeDirs(dir_).has_value());
    ASSERT_TRUE(WriteFileAtomic(JoinPath(dir_, "vault.key"), "key", 0600).has_value());
    PlacementCallsForTest calls;
    calls.link = [&](const std::string&, const std::string& to) {
      if (c.appears) {
        EXPECT_TRUE(WriteFileAtomic(to, restored, 0600).has_value());
      }
      return c.link_error;
    };
    if (c.rename_error) {
      calls.rename_no_replace = [&](const std::string&, const std::string&) { return *c.rename_error; };
    }
    {
      PlacementCalls placement(std::move(calls));
      ASSERT_NO_FATAL_FAILURE(OpenStore());
    }
    auto origin = store_->GetConfig("origin");
    ASSERT_TRUE(origin.has_value()) << origin.error().Text();
    EXPECT_EQ(*origin, c.appears ? std::optional<std::string>("restored") : std::nullopt);
    QB_ASSERT_OK(store_->Close());
    store_.reset();
    EXPECT_EQ(ModeOf(DbPath()), 0600u);
    EXPECT_FALSE(PathExists(DbPath() + ".creating"));
    ASSERT_NO_FATAL_FAILURE(OpenStore());  // opens again as a store
    store_.reset();
  }
}

// A link that fails for another reason than the file system's (here a failing disk) is the
// creation's failure: nothing is put where the store belongs.
TEST_F(StoreTest, ALinkThatFailsOtherwiseFailsTheCreation) {
  PlacementCallsForTest calls;
  calls.link = [](const std::string&, const std::string&) { return EIO; };
  PlacementCalls placement(std::move(calls));
  auto opened = Open(dir_, "", 0);
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().Text(),
            "storage: create database failed: link " + DbPath() + ": Input/output error");
  EXPECT_FALSE(PathExists(DbPath()));
  EXPECT_FALSE(PathExists(DbPath() + ".creating"));
}
#endif

TEST_F(StoreTest, FileOfANewerShapeIsRefusedUntouched) {
  ASSERT_TRUE(MakeDirs(dir_).has_value());
  {
    RawDb raw(DbPath());
    raw.Exec("CREATE TABLE sync_mapping (id INTEGER PRIMARY KEY, future TEXT);"
             "INSERT INTO sync_mapping VALUES (1, 'x');"
             "PRAGMA user_version = " + std::to_string(kSchemaVersion + 1));
  }
  const std::string before = ReadAll(DbPath());
  auto opened = Open(dir_, "", 0);
  ASSERT_FALSE(opened.has_value());
  EXPECT_NE(opened.error().Text().find("written by a newer version of the program"),
            std::string::npos)
      << opened.error().Text();
  EXPECT_EQ(ReadAll(DbPath()), before);
  EXPECT_FALSE(PathExists(DbPath() + "-wal"));
}

TEST_F(StoreTest, DataDirectoryThatCannotBeMadeIsReported) {
  ASSERT_TRUE(WriteFileAtomic(JoinPath(root_, "file"), "x").has_value());
  dir_ = JoinPath(root_, "file", "data");
  auto opened = Open(dir_, "", 0);
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().Text().rfind("storage: create data directory failed: ", 0), 0u)
      << opened.error().Text();
}

TEST_F(OpenedStoreTest, ClosedStoreRefusesEveryCallAndClosesTwice) {
  QB_ASSERT_OK(store().Close());
  QB_ASSERT_OK(store().Close());
  auto set = store().SetConfig("k", "v");
  ASSERT_FALSE(set.has_value());
  EXPECT_TRUE(set.error().Is(ErrClosed()));
  EXPECT_EQ(set.error().Text(), "storage: write settings failed: database is closed");
  auto logs = store().SaveTaskLogs(1, {});
  ASSERT_FALSE(logs.has_value());
  EXPECT_TRUE(logs.error().Is(ErrClosed()));
  auto backfill = store().BackfillWorkspace(5);
  ASSERT_FALSE(backfill.has_value());
  EXPECT_TRUE(backfill.error().Is(ErrClosed()));
}

}  // namespace
}  // namespace qb::storage
