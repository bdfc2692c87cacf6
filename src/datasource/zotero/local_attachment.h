// Attachment files that lie on this machine, for every Zotero channel.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "datasource/session.h"

namespace qb::datasource::zotero {

// Opens the regular file at `path` read-only and gives it with its size at opening; the caller
// owns the stream. Errors: "zotero: open attachment failed: %w" (the cause carries `PathError`,
// and `ErrNotExist()` for a missing file), "zotero: attachment stat failed: %w" (the file is
// closed first).
Result<OpenedAttachment> OpenLocalAttachment(const std::string& path);

struct FileStatus {
  int64_t size = 0;
  int64_t mod_time = 0;  // Unix seconds
};

// The size and modification time of the file at `path`, or nothing when there is no file: the
// path does not exist or names something else than a regular file (a folder). A file whose
// status cannot be read for another reason (no permission) gives zeros; opening it then says why.
std::optional<FileStatus> ExistingFileStatus(const std::string& path);

// The one warning that an attachment's file is missing, so that its item goes on without it:
// "zotero: attachment file missing" with the item's key, the attachment's key and the path
// (as the channel knows it).
void WarnMissingAttachment(std::string_view item_key, std::string_view attachment_key, std::string_view path);

}  // namespace qb::datasource::zotero
