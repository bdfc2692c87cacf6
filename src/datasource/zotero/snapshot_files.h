// The private copy of Zotero's database that a snapshot session reads.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace qb::datasource::zotero {

inline constexpr const char* kDatabaseFileName = "zotero.sqlite";

// Makes a new owner-only (0700) folder named "folioscribe-snapshot-" and random characters in
// the system's temporary directory and gives its path.
// Error: "zotero: create temporary snapshot directory failed: %w".
Result<std::string> MakeSnapshotDir();

// Copies the database file `source_db` into `dir` under its own name, then, when they exist
// beside it, its write-ahead log ("-wal") and its rollback journal ("-journal") under the same
// suffixes; the shared-memory file ("-shm") is never copied. Copies are owner-only (0600).
// Gives the names copied, in that order. Only regular files are copied (links followed): any
// other kind, a named pipe say, is refused without waiting on it, as "open <path>: not a
// regular file".
// Errors: "zotero: open snapshot source failed: %w", "zotero: create snapshot secondary local
// copy failed: %w", "zotero: copy snapshot failed: %w".
Result<std::vector<std::string>> CopyDatabaseFiles(const std::string& source_db, const std::string& dir);

}  // namespace qb::datasource::zotero
