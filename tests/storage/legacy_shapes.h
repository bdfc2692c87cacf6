// Database files as earlier versions of the program left them, each with a few rows.
#pragma once

namespace qb::storage::testing {

// The first shape: no workspace anywhere, no post-processing flags, task items without title,
// tasks without target folder, no saved run logs.
inline constexpr const char* kShapeFirst = R"(
CREATE TABLE sync_mapping (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  source_id TEXT NOT NULL, source_key TEXT NOT NULL, server_instance TEXT NOT NULL,
  literature_id INTEGER NOT NULL, source_version INTEGER NOT NULL DEFAULT 0,
  synced_at TEXT NOT NULL DEFAULT (datetime('now', 'localtime')),
  UNIQUE (source_id, source_key, server_instance));
CREATE TABLE folder_mapping (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  source_id TEXT NOT NULL, source_key TEXT NOT NULL, server_instance TEXT NOT NULL,
  folder_id INTEGER NOT NULL,
  synced_at TEXT NOT NULL DEFAULT (datetime('now', 'localtime')),
  UNIQUE (source_id, source_key, server_instance));
CREATE TABLE tag_mapping (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  source_id TEXT NOT NULL, server_instance TEXT NOT NULL, tag_name TEXT NOT NULL,
  tag_id INTEGER NOT NULL,
  synced_at TEXT NOT NULL DEFAULT (datetime('now', 'localtime')),
  UNIQUE (source_id, server_instance, tag_name));
CREATE TABLE sync_cursor (
  source_id TEXT NOT NULL, server_instance TEXT NOT NULL,
  items_version INTEGER NOT NULL DEFAULT 0, collections_version INTEGER NOT NULL DEFAULT 0,
  updated_at TEXT NOT NULL DEFAULT (datetime('now', 'localtime')),
  PRIMARY KEY (source_id, server_instance));
CREATE TABLE sync_task (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  mode TEXT NOT NULL, source_id TEXT NOT NULL, server_instance TEXT NOT NULL,
  status TEXT NOT NULL,
  total_items INTEGER NOT NULL DEFAULT 0, uploaded_items INTEGER NOT NULL DEFAULT 0,
  skipped_items INTEGER NOT NULL DEFAULT 0, failed_items INTEGER NOT NULL DEFAULT 0,
  error_message TEXT,
  created_at TEXT NOT NULL DEFAULT (datetime('now', 'localtime')),
  started_at TEXT, finished_at TEXT);
CREATE TABLE sync_task_item (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  task_id INTEGER NOT NULL REFERENCES sync_task(id),
  source_key TEXT NOT NULL, status TEXT NOT NULL,
  literature_id INTEGER, error_message TEXT,
  UNIQUE (task_id, source_key));
CREATE TABLE app_config (config_key TEXT PRIMARY KEY, config_value TEXT NOT NULL);
CREATE INDEX idx_task_item_task_status ON sync_task_item (task_id, status);

INSERT INTO sync_mapping (id, source_id, source_key, server_instance, literature_id,
                          source_version, synced_at)
  VALUES (5, 'zotero', 'AAAA', 'srv', 501, 7, '2023-01-02 03:04:05'),
         (9, 'zotero', 'BBBB', 'srv', 502, 8, '2023-01-02 03:04:06');
INSERT INTO folder_mapping (source_id, source_key, server_instance, folder_id, synced_at)
  VALUES ('zotero', 'COLL', 'srv', 601, '2023-01-02 03:04:07');
INSERT INTO tag_mapping (source_id, server_instance, tag_name, tag_id, synced_at)
  VALUES ('zotero', 'srv', 'physics', 701, '2023-01-02 03:04:08');
INSERT INTO sync_cursor (source_id, server_instance, items_version, collections_version, updated_at)
  VALUES ('zotero', 'srv', 120, 33, '2023-01-02 03:04:09');
INSERT INTO sync_task (id, mode, source_id, server_instance, status, total_items, uploaded_items,
                       failed_items, error_message, created_at, started_at, finished_at)
  VALUES (1, 'full', 'zotero', 'srv', 'completed', 2, 1, 1, NULL,
          '2023-01-02 03:00:00', '2023-01-02 03:00:00', '2023-01-02 03:05:00');
INSERT INTO sync_task_item (task_id, source_key, status, literature_id, error_message)
  VALUES (1, 'AAAA', 'uploaded', 501, NULL), (1, 'CCCC', 'failed', NULL, 'timeout');
INSERT INTO app_config VALUES ('ui.language', 'en-US');
)";

// Workspaces everywhere and post-processing flags, but no target folders, no cursor
// signature, no attachment fingerprints and no task target folder.
inline constexpr const char* kShapeWorkspace = R"(
CREATE TABLE sync_mapping (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  source_id TEXT NOT NULL, source_key TEXT NOT NULL, server_instance TEXT NOT NULL,
  workspace_id INTEGER NOT NULL DEFAULT 0,
  literature_id INTEGER NOT NULL, source_version INTEGER NOT NULL DEFAULT 0,
  post_done INTEGER NOT NULL DEFAULT 1,
  synced_at TEXT NOT NULL DEFAULT (datetime('now', 'localtime')),
  UNIQUE (source_id, source_key, server_instance, workspace_id));
CREATE TABLE folder_mapping (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  source_id TEXT NOT NULL, source_key TEXT NOT NULL, server_instance TEXT NOT NULL,
  workspace_id INTEGER NOT NULL DEFAULT 0, folder_id INTEGER NOT NULL,
  synced_at TEXT NOT NULL DEFAULT (datetime('now', 'localtime')),
  UNIQUE (source_id, source_key, server_instance, workspace_id));
CREATE TABLE tag_mapping (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  source_id TEXT NOT NULL, server_instance TEXT NOT NULL,
  workspace_id INTEGER NOT NULL DEFAULT 0, tag_name TEXT NOT NULL, tag_id INTEGER NOT NULL,
  synced_at TEXT NOT NULL DEFAULT (datetime('now', 'localtime')),
  UNIQUE (source_id, server_instance, tag_name, workspace_id));
CREATE TABLE sync_cursor (
  source_id TEXT NOT NULL, server_instance TEXT NOT NULL,
  workspace_id INTEGER NOT NULL DEFAULT 0,
  items_version INTEGER NOT NULL DEFAULT 0, collections_version INTEGER NOT NULL DEFAULT 0,
  updated_at TEXT NOT NULL DEFAULT (datetime('now', 'localtime')),
  PRIMARY KEY (source_id, server_instance, workspace_id));
CREATE TABLE sync_task (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  mode TEXT NOT NULL, source_id TEXT NOT NULL, server_instance TEXT NOT NULL,
  status TEXT NOT NULL,
  total_items INTEGER NOT NULL DEFAULT 0, uploaded_items INTEGER NOT NULL DEFAULT 0,
  skipped_items INTEGER NOT NULL DEFAULT 0, failed_items INTEGER NOT NULL DEFAULT 0,
  error_message TEXT,
  created_at TEXT NOT NULL DEFAULT (datetime('now', 'localtime')),
  started_at TEXT, finished_at TEXT,
  workspace_id INTEGER NOT NULL DEFAULT 0);
CREATE TABLE sync_task_item (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  task_id INTEGER NOT NULL REFERENCES sync_task(id),
  source_key TEXT NOT NULL, status TEXT NOT NULL,
  literature_id INTEGER, error_message TEXT,
  title TEXT NOT NULL DEFAULT '', post_done INTEGER NOT NULL DEFAULT 0,
  UNIQUE (task_id, source_key));
CREATE TABLE sync_task_log (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  task_id INTEGER NOT NULL REFERENCES sync_task(id),
  at TEXT NOT NULL, level TEXT NOT NULL, text TEXT NOT NULL);
CREATE TABLE app_config (config_key TEXT PRIMARY KEY, config_value TEXT NOT NULL);
CREATE INDEX idx_task_item_task_status ON sync_task_item (task_id, status);
CREATE INDEX idx_task_log_task ON sync_task_log (task_id, id);
CREATE INDEX idx_mapping_scope ON sync_mapping (workspace_id, source_id, server_instance);

INSERT INTO sync_mapping (id, source_id, source_key, server_instance, workspace_id,
                          literature_id, source_version, post_done, synced_at)
  VALUES (3, 'zotero', 'AAAA', 'srv', 7, 501, 7, 0, '2023-01-02 03:04:05'),
         (4, 'zotero', 'BBBB', 'srv', 7, 502, 8, 1, '2023-01-02 03:04:06');
INSERT INTO folder_mapping (source_id, source_key, server_instance, workspace_id, folder_id,
                            synced_at)
  VALUES ('zotero', 'COLL', 'srv', 7, 601, '2023-01-02 03:04:07');
INSERT INTO tag_mapping (source_id, server_instance, workspace_id, tag_name, tag_id, synced_at)
  VALUES ('zotero', 'srv', 7, 'physics', 701, '2023-01-02 03:04:08');
INSERT INTO sync_cursor (source_id, server_instance, workspace_id, items_version,
                         collections_version, updated_at)
  VALUES ('zotero', 'srv', 7, 120, 33, '2023-01-02 03:04:09');
INSERT INTO sync_task (id, mode, source_id, server_instance, workspace_id, status, total_items,
                       uploaded_items, failed_items, created_at, started_at)
  VALUES (1, 'incremental', 'zotero', 'srv', 7, 'running', 2, 1, 0,
          '2023-01-02 03:00:00', '2023-01-02 03:00:00');
INSERT INTO sync_task_item (task_id, source_key, status, literature_id, title, post_done)
  VALUES (1, 'AAAA', 'failed', 501, 'A title', 0);
INSERT INTO sync_task_log (task_id, at, level, text)
  VALUES (1, '2023-01-02 03:00:01.123', 'info', 'started');
)";

// Item mappings and cursors per target folder, but no cursor signature, no task target
// folder and no attachment fingerprints.
inline constexpr const char* kShapeTargetFolder = R"(
CREATE TABLE sync_mapping (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  source_id TEXT NOT NULL, source_key TEXT NOT NULL, server_instance TEXT NOT NULL,
  workspace_id INTEGER NOT NULL DEFAULT 0, target_folder_id INTEGER NOT NULL DEFAULT 0,
  literature_id INTEGER NOT NULL, source_version INTEGER NOT NULL DEFAULT 0,
  post_done INTEGER NOT NULL DEFAULT 1,
  synced_at TEXT NOT NULL DEFAULT (datetime('now', 'localtime')),
  UNIQUE (source_id, source_key, server_instance, workspace_id, target_folder_id));
CREATE TABLE sync_cursor (
  source_id TEXT NOT NULL, server_instance TEXT NOT NULL,
  workspace_id INTEGER NOT NULL DEFAULT 0, target_folder_id INTEGER NOT NULL DEFAULT 0,
  items_version INTEGER NOT NULL DEFAULT 0, collections_version INTEGER NOT NULL DEFAULT 0,
  updated_at TEXT NOT NULL DEFAULT (datetime('now', 'localtime')),
  PRIMARY KEY (source_id, server_instance, workspace_id, target_folder_id));
CREATE TABLE sync_task (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  mode TEXT NOT NULL, source_id TEXT NOT NULL, server_instance TEXT NOT NULL,
  workspace_id INTEGER NOT NULL DEFAULT 0, status TEXT NOT NULL,
  total_items INTEGER NOT NULL DEFAULT 0, uploaded_items INTEGER NOT NULL DEFAULT 0,
  skipped_items INTEGER NOT NULL DEFAULT 0, failed_items INTEGER NOT NULL DEFAULT 0,
  error_message TEXT,
  created_at TEXT NOT NULL DEFAULT (datetime('now', 'localtime')),
  started_at TEXT, finished_at TEXT);

INSERT INTO sync_mapping (source_id, source_key, server_instance, workspace_id, target_folder_id,
                          literature_id, source_version, post_done, synced_at)
  VALUES ('zotero', 'AAAA', 'srv', 7, 0, 501, 7, 1, '2023-01-02 03:04:05'),
         ('zotero', 'AAAA', 'srv', 7, 55, 503, 7, 0, '2023-01-02 03:04:06');
INSERT INTO sync_cursor (source_id, server_instance, workspace_id, target_folder_id,
                         items_version, collections_version, updated_at)
  VALUES ('zotero', 'srv', 7, 55, 120, 33, '2023-01-02 03:04:09');
INSERT INTO sync_task (mode, source_id, server_instance, workspace_id, status)
  VALUES ('full', 'zotero', 'srv', 7, 'completed');
)";

// Everything but the attachment fingerprints.
inline constexpr const char* kShapeSignature = R"(
CREATE TABLE sync_mapping (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  source_id TEXT NOT NULL, source_key TEXT NOT NULL, server_instance TEXT NOT NULL,
  workspace_id INTEGER NOT NULL DEFAULT 0, target_folder_id INTEGER NOT NULL DEFAULT 0,
  literature_id INTEGER NOT NULL, source_version INTEGER NOT NULL DEFAULT 0,
  post_done INTEGER NOT NULL DEFAULT 1,
  synced_at TEXT NOT NULL DEFAULT (datetime('now', 'localtime')),
  UNIQUE (source_id, source_key, server_instance, workspace_id, target_folder_id));
CREATE TABLE sync_cursor (
  source_id TEXT NOT NULL, server_instance TEXT NOT NULL,
  workspace_id INTEGER NOT NULL DEFAULT 0, target_folder_id INTEGER NOT NULL DEFAULT 0,
  items_version INTEGER NOT NULL DEFAULT 0, collections_version INTEGER NOT NULL DEFAULT 0,
  scope_signature TEXT NOT NULL DEFAULT '',
  updated_at TEXT NOT NULL DEFAULT (datetime('now', 'localtime')),
  PRIMARY KEY (source_id, server_instance, workspace_id, target_folder_id));
CREATE TABLE sync_task (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  mode TEXT NOT NULL, source_id TEXT NOT NULL, server_instance TEXT NOT NULL,
  workspace_id INTEGER NOT NULL DEFAULT 0, status TEXT NOT NULL,
  total_items INTEGER NOT NULL DEFAULT 0, uploaded_items INTEGER NOT NULL DEFAULT 0,
  skipped_items INTEGER NOT NULL DEFAULT 0, failed_items INTEGER NOT NULL DEFAULT 0,
  error_message TEXT,
  target_folder TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL DEFAULT (datetime('now', 'localtime')),
  started_at TEXT, finished_at TEXT);

INSERT INTO sync_mapping (source_id, source_key, server_instance, workspace_id, target_folder_id,
                          literature_id, source_version, post_done, synced_at)
  VALUES ('zotero', 'AAAA', 'srv', 7, 55, 501, 7, 1, '2023-01-02 03:04:05');
INSERT INTO sync_cursor (source_id, server_instance, workspace_id, target_folder_id,
                         items_version, collections_version, scope_signature, updated_at)
  VALUES ('zotero', 'srv', 7, 55, 120, 33, 'e3b0c44298fc1c14', '2023-01-02 03:04:09');
INSERT INTO sync_task (mode, source_id, server_instance, workspace_id, status, target_folder)
  VALUES ('full', 'zotero', 'srv', 7, 'completed', 'Library / Physics');
)";

}  // namespace qb::storage::testing
