// Opening an attachment file that lies on this machine, for every Zotero channel.
#pragma once

#include <string>

#include "datasource/session.h"

namespace qb::datasource::zotero {

// Opens the regular file at `path` read-only and gives it with its size at opening; the caller
// owns the stream. Errors: "zotero: open attachment failed: %w" (the cause carries `PathError`,
// and `ErrNotExist()` for a missing file), "zotero: attachment stat failed: %w" (the file is
// closed first).
Result<OpenedAttachment> OpenLocalAttachment(const std::string& path);

}  // namespace qb::datasource::zotero
