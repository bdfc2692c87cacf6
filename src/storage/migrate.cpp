/*
 * Brings a SQLite file to the current table shapes by looking at the columns it has, not at its
 * recorded version number. Migrate runs the schema script, adds columns, replaces tables that lack
 * a marker column, adds further columns, then makes the indexes, the latest-attempt table and the
 * version record. The order matters, because later steps read columns that earlier ones added.
 * HasColumn decides the column and rebuild steps, and RebuildTable swaps one table per
 * transaction; no transaction spans the whole run. The first failure ends the run and leaves the
 * finished steps in place.
 */
#include "storage/migrate.h"

#include <string>

#include "storage/store.h"

namespace qb::storage {
// The schema of a new database file, built into the program.
std::string_view SchemaSQL();
}  // namespace qb::storage

namespace qb::storage::internal {
namespace {

// A column that later versions added with ALTER TABLE, and the error text of adding it.
struct AddedColumn {
  std::string_view table;
  // Must be the column that add_sql adds. With another name here the next run would still find it
  // missing, and SQLite would refuse the ALTER TABLE as a duplicate column.
  std::string_view column;
  std::string_view add_sql;
  // Used only when the ALTER TABLE itself fails; a failed column test is passed on with the text
  // HasColumn gave it.
  std::string_view error_format;  // one %w
};

// The test comes first because SQLite's ADD COLUMN has no IF NOT EXISTS form. A table that does
// not exist also counts as lacking the column, and then the ALTER TABLE fails and is reported.
Result<> AddColumnIfMissing(sqlite::Db& db, const AddedColumn& c) {
  auto has = HasColumn(db, c.table, c.column);
  if (!has) return Fail(has.error());
  if (*has) return {};
  if (auto r = db.Exec(c.add_sql); !r) return Fail(Errorf(c.error_format, r.error()));
  return {};
}

// Works in list order and stops at the first failure. If the third of four columns fails, the
// first two stay, and the next run finds them and goes on with the third.
Result<> AddColumnsIfMissing(sqlite::Db& db, std::initializer_list<AddedColumn> columns) {
  for (const auto& c : columns)
    if (auto r = AddColumnIfMissing(db, c); !r) return r;
  return {};
}

// A table rebuilt when it lacks `marker`: the shape it is rebuilt into and how rows move over.
struct Rebuild {
  std::string_view table;
  // The column whose absence starts the rebuild. create_sql must define it, or the table would be
  // rebuilt on every run.
  std::string_view marker;
  // The full new definition. A rebuild is needed where the column joins a UNIQUE or PRIMARY KEY
  // constraint, which SQLite's ALTER TABLE cannot change.
  std::string_view create_sql;
  // May select only columns that the old table has by this step. The mapping copies leave out id,
  // so rows are numbered anew, and ORDER BY id keeps their order: old ids 3, 7 and 8 become 1, 2
  // and 3.
  std::string_view copy_sql;
};

// A sync_cursor of the first shape is rebuilt three times, for workspace_id, target_folder_id and
// scope_signature, and each copy reads the shape that the one before it left. A table that has the
// marker is not touched.
Result<> RebuildIfMissing(sqlite::Db& db, const Rebuild& r) {
  auto has = HasColumn(db, r.table, r.marker);
  if (!has) return Fail(has.error());
  if (*has) return {};
  return RebuildTable(db, r.table, r.create_sql, r.copy_sql);
}

// Mappings, folder and tag mappings and cursors of the first shape knew no workspace. They
// are rebuilt with workspace 0, which the workspace backfill later moves into the account's
// workspace.
constexpr Rebuild kWorkspaceRebuilds[] = {
    {"sync_mapping", "workspace_id",
     R"(CREATE TABLE sync_mapping_new (
          id              INTEGER PRIMARY KEY AUTOINCREMENT,
          source_id       TEXT    NOT NULL,
          source_key      TEXT    NOT NULL,
          server_instance TEXT    NOT NULL,
          workspace_id    INTEGER NOT NULL DEFAULT 0,
          literature_id   INTEGER NOT NULL,
          source_version  INTEGER NOT NULL DEFAULT 0,
          post_done       INTEGER NOT NULL DEFAULT 1,
          synced_at       TEXT    NOT NULL DEFAULT (datetime('now', 'localtime')),
          UNIQUE (source_id, source_key, server_instance, workspace_id)))",
     R"(INSERT INTO sync_mapping_new (source_id, source_key, server_instance, workspace_id,
                                      literature_id, source_version, post_done, synced_at)
        SELECT source_id, source_key, server_instance, 0,
               literature_id, source_version, COALESCE(post_done, 1), synced_at
        FROM sync_mapping ORDER BY id)"},
    {"folder_mapping", "workspace_id",
     R"(CREATE TABLE folder_mapping_new (
          id              INTEGER PRIMARY KEY AUTOINCREMENT,
          source_id       TEXT    NOT NULL,
          source_key      TEXT    NOT NULL,
          server_instance TEXT    NOT NULL,
          workspace_id    INTEGER NOT NULL DEFAULT 0,
          folder_id       INTEGER NOT NULL,
          synced_at       TEXT    NOT NULL DEFAULT (datetime('now', 'localtime')),
          UNIQUE (source_id, source_key, server_instance, workspace_id)))",
     R"(INSERT INTO folder_mapping_new (source_id, source_key, server_instance, workspace_id,
                                        folder_id, synced_at)
        SELECT source_id, source_key, server_instance, 0, folder_id, synced_at
        FROM folder_mapping ORDER BY id)"},
    {"tag_mapping", "workspace_id",
     R"(CREATE TABLE tag_mapping_new (
          id              INTEGER PRIMARY KEY AUTOINCREMENT,
          source_id       TEXT    NOT NULL,
          server_instance TEXT    NOT NULL,
          workspace_id    INTEGER NOT NULL DEFAULT 0,
          tag_name        TEXT    NOT NULL,
          tag_id          INTEGER NOT NULL,
          synced_at       TEXT    NOT NULL DEFAULT (datetime('now', 'localtime')),
          UNIQUE (source_id, server_instance, tag_name, workspace_id)))",
     R"(INSERT INTO tag_mapping_new (source_id, server_instance, workspace_id, tag_name, tag_id,
                                     synced_at)
        SELECT source_id, server_instance, 0, tag_name, tag_id, synced_at
        FROM tag_mapping ORDER BY id)"},
    {"sync_cursor", "workspace_id",
     R"(CREATE TABLE sync_cursor_new (
          source_id           TEXT    NOT NULL,
          server_instance     TEXT    NOT NULL,
          workspace_id        INTEGER NOT NULL DEFAULT 0,
          items_version       INTEGER NOT NULL DEFAULT 0,
          collections_version INTEGER NOT NULL DEFAULT 0,
          updated_at          TEXT    NOT NULL DEFAULT (datetime('now', 'localtime')),
          PRIMARY KEY (source_id, server_instance, workspace_id)))",
     R"(INSERT INTO sync_cursor_new (source_id, server_instance, workspace_id, items_version,
                                     collections_version, updated_at)
        SELECT source_id, server_instance, 0, items_version, collections_version, updated_at
        FROM sync_cursor)"},
};

// Item mappings and cursors became per target folder: existing rows belong to the root.
constexpr Rebuild kTargetFolderRebuilds[] = {
    {"sync_mapping", "target_folder_id",
     R"(CREATE TABLE sync_mapping_new (
          id               INTEGER PRIMARY KEY AUTOINCREMENT,
          source_id        TEXT    NOT NULL,
          source_key       TEXT    NOT NULL,
          server_instance  TEXT    NOT NULL,
          workspace_id     INTEGER NOT NULL DEFAULT 0,
          target_folder_id INTEGER NOT NULL DEFAULT 0,
          literature_id    INTEGER NOT NULL,
          source_version   INTEGER NOT NULL DEFAULT 0,
          post_done        INTEGER NOT NULL DEFAULT 1,
          synced_at        TEXT    NOT NULL DEFAULT (datetime('now', 'localtime')),
          UNIQUE (source_id, source_key, server_instance, workspace_id, target_folder_id)))",
     R"(INSERT INTO sync_mapping_new (source_id, source_key, server_instance, workspace_id,
                                      target_folder_id, literature_id, source_version,
                                      post_done, synced_at)
        SELECT source_id, source_key, server_instance, workspace_id, 0,
               literature_id, source_version, COALESCE(post_done, 1), synced_at
        FROM sync_mapping ORDER BY id)"},
    {"sync_cursor", "target_folder_id",
     R"(CREATE TABLE sync_cursor_new (
          source_id           TEXT    NOT NULL,
          server_instance     TEXT    NOT NULL,
          workspace_id        INTEGER NOT NULL DEFAULT 0,
          target_folder_id    INTEGER NOT NULL DEFAULT 0,
          items_version       INTEGER NOT NULL DEFAULT 0,
          collections_version INTEGER NOT NULL DEFAULT 0,
          updated_at          TEXT    NOT NULL DEFAULT (datetime('now', 'localtime')),
          PRIMARY KEY (source_id, server_instance, workspace_id, target_folder_id)))",
     R"(INSERT INTO sync_cursor_new (source_id, server_instance, workspace_id, target_folder_id,
                                     items_version, collections_version, updated_at)
        SELECT source_id, server_instance, workspace_id, 0,
               items_version, collections_version, updated_at
        FROM sync_cursor)"},
};

// Cursors gained the scope signature; an empty one makes the next run read everything.
constexpr Rebuild kCursorSignatureRebuild = {
    "sync_cursor", "scope_signature",
    R"(CREATE TABLE sync_cursor_new (
         source_id           TEXT    NOT NULL,
         server_instance     TEXT    NOT NULL,
         workspace_id        INTEGER NOT NULL DEFAULT 0,
         target_folder_id    INTEGER NOT NULL DEFAULT 0,
         items_version       INTEGER NOT NULL DEFAULT 0,
         collections_version INTEGER NOT NULL DEFAULT 0,
         scope_signature     TEXT    NOT NULL DEFAULT '',
         updated_at          TEXT    NOT NULL DEFAULT (datetime('now', 'localtime')),
         PRIMARY KEY (source_id, server_instance, workspace_id, target_folder_id)))",
    R"(INSERT INTO sync_cursor_new (source_id, server_instance, workspace_id, target_folder_id,
                                    items_version, collections_version, scope_signature,
                                    updated_at)
       SELECT source_id, server_instance, workspace_id, target_folder_id,
              items_version, collections_version, '', updated_at
       FROM sync_cursor)"};

// Made after every migration step, because older shapes lack some of their columns.
constexpr std::string_view kScopeIndexes = R"(
  CREATE INDEX IF NOT EXISTS idx_mapping_scope ON sync_mapping (workspace_id, source_id, server_instance);
  CREATE INDEX IF NOT EXISTS idx_folder_mapping_scope ON folder_mapping (workspace_id, source_id, server_instance);
  CREATE INDEX IF NOT EXISTS idx_tag_mapping_scope ON tag_mapping (workspace_id, source_id, server_instance);
  CREATE INDEX IF NOT EXISTS idx_task_workspace ON sync_task (workspace_id, id);
)";

// The latest attempt of each unit key per task scope (source, workspace, target folder; -1 for a
// task stored before target folder ids were kept), kept by a trigger as task items are
// inserted: looking for the units whose latest attempt failed then reads one row per unit and
// scope instead of every item of every task. Made, and filled from the history already there,
// in one transaction, so that a file never has the table without its trigger.
constexpr std::string_view kLatestAttemptsTable = R"(
  CREATE TABLE sync_item_latest (
    source_id        TEXT    NOT NULL,
    workspace_id     INTEGER NOT NULL,
    source_key       TEXT    NOT NULL,
    target_folder_id INTEGER NOT NULL,
    item_id          INTEGER NOT NULL,
    PRIMARY KEY (source_id, workspace_id, source_key, target_folder_id)) WITHOUT ROWID)";
// The largest item id stands for the latest attempt: items 5 and 9 of one key in one scope give a
// single row with item_id 9. GROUP BY 1, 2, 3, 4 means the first four selected columns, so tasks
// with a NULL target fall together under -1, apart from those aimed at folder 0.
constexpr std::string_view kLatestAttemptsFill = R"(
  INSERT INTO sync_item_latest (source_id, workspace_id, source_key, target_folder_id, item_id)
  SELECT t.source_id, t.workspace_id, i.source_key, IFNULL(t.target_folder_id, -1), MAX(i.id)
  FROM sync_task_item i JOIN sync_task t ON t.id = i.task_id GROUP BY 1, 2, 3, 4)";
// The scope comes from the item's task row, so that row must be there before the item is inserted;
// without it the SELECT yields nothing and no latest row is written. With 9 stored, a new item 12
// gives 12, while an item 7 leaves 9. The IFNULL has to match the one in the fill, or one unit
// would get separate rows for the same scope.
constexpr std::string_view kLatestAttemptsTrigger = R"(
  CREATE TRIGGER sync_item_latest_on_insert AFTER INSERT ON sync_task_item BEGIN
    INSERT INTO sync_item_latest (source_id, workspace_id, source_key, target_folder_id, item_id)
    SELECT source_id, workspace_id, NEW.source_key, IFNULL(target_folder_id, -1), NEW.id
    FROM sync_task WHERE id = NEW.task_id
    ON CONFLICT (source_id, workspace_id, source_key, target_folder_id)
    DO UPDATE SET item_id = max(item_id, excluded.item_id);
  END)";

// Tests for the table alone and not for its contents, so a change to the fill or the trigger text
// does not reach files that already have the table.
Result<> AddLatestAttempts(sqlite::Db& db) {
  auto has = db.QueryInt("SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name = 'sync_item_latest'");
  if (!has) return Fail(Errorf("storage: add latest attempts failed: %w", has.error()));
  if (*has > 0) return {};
  // Begin takes the write lock at once, so no other connection can insert an item between the fill
  // and the trigger, where both would miss it.
  auto tx = sqlite::Tx::Begin(db);
  if (!tx) return Fail(Errorf("storage: add latest attempts failed: %w", tx.error()));
  // The order is fixed: the fill and the trigger write to the table, and the trigger sees only
  // inserts made after it exists, so the history has to come from the fill. A failure returns with
  // tx uncommitted, and its destructor rolls everything back.
  for (std::string_view sql : {kLatestAttemptsTable, kLatestAttemptsFill, kLatestAttemptsTrigger})
    if (auto r = db.Exec(sql); !r) return Fail(Errorf("storage: add latest attempts failed: %w", r.error()));
  if (auto r = tx->Commit(); !r) return Fail(Errorf("storage: add latest attempts failed: %w", r.error()));
  return {};
}

// Called last, so the number is raised only after the steps before it have succeeded.
Result<> RecordSchemaVersion(sqlite::Db& db) {
  auto version = UserVersion(db);
  if (!version) return Fail(Errorf("storage: record schema version failed: %w", version.error()));
  // The number is never lowered. If kSchemaVersion were 5, a file at 3 would get 5 and a file at 7
  // would keep 7.
  if (*version >= kSchemaVersion) return {};
  // PRAGMA takes no parameters; the number is this program's own constant.
  std::string sql = "PRAGMA user_version = " + std::to_string(kSchemaVersion);
  if (auto r = db.Exec(sql); !r)
    return Fail(Errorf("storage: record schema version failed: %w", r.error()));
  return {};
}

}  // namespace

// SQLite keeps this integer in the file's header, so it can be read before any table exists.
Result<int64_t> UserVersion(sqlite::Db& db) { return db.QueryInt("PRAGMA user_version"); }

Result<bool> HasColumn(sqlite::Db& db, std::string_view table, std::string_view column) {
  auto stmt = db.Prepare("SELECT 1 FROM pragma_table_info(?1) WHERE name = ?2");
  if (!stmt) return Fail(Errorf("storage: inspect table %s failed: %w", table, stmt.error()));
  stmt->Bind(table, column);
  // One step settles it: a row means the column exists, the end of the results means it does not.
  // The statement is finalised on return, so no open read stands in the way of an ALTER TABLE or
  // DROP TABLE that follows.
  auto row = stmt->Step();
  if (!row) return Fail(Errorf("storage: inspect table %s failed: %w", table, row.error()));
  return *row;
}

// Does not look at the table's present shape; that test belongs to RebuildIfMissing. The name in
// `table` must agree with the names written inside both scripts, since the other steps are built
// from it.
Result<> RebuildTable(sqlite::Db& db, std::string_view table, std::string_view create_sql,
                      std::string_view copy_sql) {
  auto tx = sqlite::Tx::Begin(db);
  if (!tx) return Fail(Errorf("storage: begin rebuild %s failed: %w", table, tx.error()));
  // The table names are this program's own constants, never outside text.
  const std::string name(table);
  // For sync_cursor the first step drops sync_cursor_new and the last renames it to sync_cursor.
  // The copy must run while the old table still exists, and the old table must go before the
  // rename, which needs the name to be free.
  const std::string steps[] = {
      "DROP TABLE IF EXISTS " + name + "_new",
      std::string(create_sql),
      std::string(copy_sql),
      "DROP TABLE " + name,
      "ALTER TABLE " + name + "_new RENAME TO " + name,
  };
  // A failing step returns while tx is uncommitted, and its destructor rolls back, so the old
  // table stays with all its rows.
  for (const auto& sql : steps)
    if (auto r = db.Exec(sql); !r)
      return Fail(Errorf("storage: rebuild %s failed: %w", table, r.error()));
  if (auto r = tx->Commit(); !r)
    return Fail(Errorf("storage: commit rebuild %s failed: %w", table, r.error()));
  return {};
}

// Must be called with no transaction open on db: the rebuilds and AddLatestAttempts begin their
// own, and SQLite does not nest BEGIN.
Result<> Migrate(sqlite::Db& db) {
  // Runs first so that a new file has the tables that the steps below inspect and alter.
  if (auto r = db.Exec(SchemaSQL()); !r)
    return Fail(Errorf("storage: migration failed: %w", r.error()));

  // These columns come before the rebuilds because the workspace copy of sync_mapping selects
  // post_done. SQLite accepts an added NOT NULL column only with a default that is not NULL, and
  // existing rows then read that default: an old task item gets post_done 0, an old mapping 1.
  if (auto r = AddColumnsIfMissing(
          db,
          {{"sync_task_item", "title", "ALTER TABLE sync_task_item ADD COLUMN title TEXT NOT NULL DEFAULT ''",
            "storage: add title column failed: %w"},
           {"sync_task_item", "post_done",
            "ALTER TABLE sync_task_item ADD COLUMN post_done INTEGER NOT NULL DEFAULT 0",
            "storage: add post_done column failed: %w"},
           // Mappings written before the flag existed were complete.
           {"sync_mapping", "post_done",
            "ALTER TABLE sync_mapping ADD COLUMN post_done INTEGER NOT NULL DEFAULT 1",
            "storage: add mapping post_done column failed: %w"},
           {"sync_task", "workspace_id",
            "ALTER TABLE sync_task ADD COLUMN workspace_id INTEGER NOT NULL DEFAULT 0",
            "storage: add task workspace_id column failed: %w"}});
      !r)
    return r;

  // Must precede the target folder rebuilds, whose copies select workspace_id.
  for (const auto& rebuild : kWorkspaceRebuilds)
    if (auto r = RebuildIfMissing(db, rebuild); !r) return r;
  // The new column becomes part of the key, so one source key can hold a mapping for folder 0 and
  // another for folder 42 in the same workspace.
  for (const auto& rebuild : kTargetFolderRebuilds)
    if (auto r = RebuildIfMissing(db, rebuild); !r) return r;
  // Follows the target folder rebuilds because its copy selects target_folder_id. Both version
  // numbers are carried over, and only the signature starts empty.
  if (auto r = RebuildIfMissing(db, kCursorSignatureRebuild); !r) return r;

  // The att_ columns must wait until the rebuilds are done: no rebuilt sync_mapping definition has
  // them, so columns added earlier would vanish with the old table.
  if (auto r = AddColumnsIfMissing(
          db,
          {{"sync_task", "target_folder",
            "ALTER TABLE sync_task ADD COLUMN target_folder TEXT NOT NULL DEFAULT ''",
            "storage: add task target_folder column failed: %w"},
           // Tasks written before this column existed keep NULL: their target is unknown.
           {"sync_task", "target_folder_id",
            "ALTER TABLE sync_task ADD COLUMN target_folder_id INTEGER",
            "storage: add task target_folder_id column failed: %w"},
           {"sync_mapping", "att_md5",
            "ALTER TABLE sync_mapping ADD COLUMN att_md5 TEXT NOT NULL DEFAULT ''",
            "storage: add mapping att_md5 column failed: %w"},
           {"sync_mapping", "att_size",
            "ALTER TABLE sync_mapping ADD COLUMN att_size INTEGER NOT NULL DEFAULT 0",
            "storage: add mapping att_size column failed: %w"},
           {"sync_mapping", "att_mtime",
            "ALTER TABLE sync_mapping ADD COLUMN att_mtime INTEGER NOT NULL DEFAULT 0",
            "storage: add mapping att_mtime column failed: %w"}});
      !r)
    return r;

  // Dropping a table drops its indexes too, so these are made once no rebuild can follow. IF NOT
  // EXISTS lets later runs pass over them.
  if (auto r = db.Exec(kScopeIndexes); !r)
    return Fail(Errorf("storage: create workspace indexes failed: %w", r.error()));
  // Its fill and trigger read workspace_id and target_folder_id of sync_task, which the two column
  // lists above have added by now.
  if (auto r = AddLatestAttempts(db); !r) return r;
  return RecordSchemaVersion(db);
}

}  // namespace qb::storage::internal
