-- The shape of a new database file. Every statement creates only what is missing, so the
-- script also runs over files of earlier shapes before their migration steps.

CREATE TABLE IF NOT EXISTS sync_mapping (
  id               INTEGER PRIMARY KEY AUTOINCREMENT,
  source_id        TEXT    NOT NULL,
  source_key       TEXT    NOT NULL,
  server_instance  TEXT    NOT NULL,
  workspace_id     INTEGER NOT NULL DEFAULT 0,
  target_folder_id INTEGER NOT NULL DEFAULT 0,
  literature_id    INTEGER NOT NULL,
  source_version   INTEGER NOT NULL DEFAULT 0,
  post_done        INTEGER NOT NULL DEFAULT 1,
  att_md5          TEXT    NOT NULL DEFAULT '',
  att_size         INTEGER NOT NULL DEFAULT 0,
  att_mtime        INTEGER NOT NULL DEFAULT 0,
  synced_at        TEXT    NOT NULL DEFAULT (datetime('now', 'localtime')),
  UNIQUE (source_id, source_key, server_instance, workspace_id, target_folder_id)
);

CREATE TABLE IF NOT EXISTS folder_mapping (
  id              INTEGER PRIMARY KEY AUTOINCREMENT,
  source_id       TEXT    NOT NULL,
  source_key      TEXT    NOT NULL,
  server_instance TEXT    NOT NULL,
  workspace_id    INTEGER NOT NULL DEFAULT 0,
  folder_id       INTEGER NOT NULL,
  synced_at       TEXT    NOT NULL DEFAULT (datetime('now', 'localtime')),
  UNIQUE (source_id, source_key, server_instance, workspace_id)
);

CREATE TABLE IF NOT EXISTS tag_mapping (
  id              INTEGER PRIMARY KEY AUTOINCREMENT,
  source_id       TEXT    NOT NULL,
  server_instance TEXT    NOT NULL,
  workspace_id    INTEGER NOT NULL DEFAULT 0,
  tag_name        TEXT    NOT NULL,
  tag_id          INTEGER NOT NULL,
  synced_at       TEXT    NOT NULL DEFAULT (datetime('now', 'localtime')),
  UNIQUE (source_id, server_instance, tag_name, workspace_id)
);

CREATE TABLE IF NOT EXISTS sync_cursor (
  source_id           TEXT    NOT NULL,
  server_instance     TEXT    NOT NULL,
  workspace_id        INTEGER NOT NULL DEFAULT 0,
  target_folder_id    INTEGER NOT NULL DEFAULT 0,
  items_version       INTEGER NOT NULL DEFAULT 0,
  collections_version INTEGER NOT NULL DEFAULT 0,
  scope_signature     TEXT    NOT NULL DEFAULT '',
  updated_at          TEXT    NOT NULL DEFAULT (datetime('now', 'localtime')),
  PRIMARY KEY (source_id, server_instance, workspace_id, target_folder_id)
);

-- target_folder_id is the id of the target folder the task was created for; NULL in tasks
-- written before it was kept, whose target folder is known only by its label.
CREATE TABLE IF NOT EXISTS sync_task (
  id               INTEGER PRIMARY KEY AUTOINCREMENT,
  mode             TEXT    NOT NULL,
  source_id        TEXT    NOT NULL,
  server_instance  TEXT    NOT NULL,
  workspace_id     INTEGER NOT NULL DEFAULT 0,
  status           TEXT    NOT NULL,
  total_items      INTEGER NOT NULL DEFAULT 0,
  uploaded_items   INTEGER NOT NULL DEFAULT 0,
  skipped_items    INTEGER NOT NULL DEFAULT 0,
  failed_items     INTEGER NOT NULL DEFAULT 0,
  error_message    TEXT,
  target_folder    TEXT    NOT NULL DEFAULT '',
  target_folder_id INTEGER,
  created_at       TEXT    NOT NULL DEFAULT (datetime('now', 'localtime')),
  started_at       TEXT,
  finished_at      TEXT
);

CREATE TABLE IF NOT EXISTS sync_task_item (
  id            INTEGER PRIMARY KEY AUTOINCREMENT,
  task_id       INTEGER NOT NULL REFERENCES sync_task(id),
  source_key    TEXT    NOT NULL,
  title         TEXT    NOT NULL DEFAULT '',
  status        TEXT    NOT NULL,
  literature_id INTEGER,
  post_done     INTEGER NOT NULL DEFAULT 0,
  error_message TEXT,
  UNIQUE (task_id, source_key)
);

CREATE TABLE IF NOT EXISTS sync_task_log (
  id      INTEGER PRIMARY KEY AUTOINCREMENT,
  task_id INTEGER NOT NULL REFERENCES sync_task(id),
  at      TEXT    NOT NULL,
  level   TEXT    NOT NULL,
  text    TEXT    NOT NULL
);

CREATE TABLE IF NOT EXISTS app_config (
  config_key   TEXT PRIMARY KEY,
  config_value TEXT NOT NULL
);

CREATE INDEX IF NOT EXISTS idx_task_item_task_status ON sync_task_item (task_id, status);
CREATE INDEX IF NOT EXISTS idx_task_log_task ON sync_task_log (task_id, id);
