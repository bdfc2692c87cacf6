// Bringing a database file of any earlier shape up to the current one.
#pragma once

#include <string_view>

#include "base/error.h"
#include "sqlite/sqlite.h"

namespace qb::storage::internal {

// Runs the schema script and every migration step that the file still needs, then records the
// current schema version. Each step tests the file's shape first, so an up-to-date file is left
// as it is and a file whose earlier migration stopped half-way resumes where it stopped.
Result<> Migrate(sqlite::Db& db);

// The schema version recorded in the file (0 for a new file or one of an earlier program).
Result<int64_t> UserVersion(sqlite::Db& db);

// True when `table` has a column named exactly `column`.
Result<bool> HasColumn(sqlite::Db& db, std::string_view table, std::string_view column);

// Replaces `table` by a new one, in one transaction: `create_sql` creates it under the name
// "<table>_new", `copy_sql` fills it from the old table; the old table is dropped (with its
// indexes) and the new one renamed. A leftover "<table>_new" of an interrupted run is dropped
// first.
Result<> RebuildTable(sqlite::Db& db, std::string_view table, std::string_view create_sql,
                      std::string_view copy_sql);

}  // namespace qb::storage::internal
