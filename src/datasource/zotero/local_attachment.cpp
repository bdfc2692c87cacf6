/*
 * Opens attachment files and reports whether they exist, keeping "no file" apart from "file that
 * could not be examined". The existence check holds nothing open, so a file may vanish before it
 * is opened, and the open then reports its own error.
 */
#include "datasource/zotero/local_attachment.h"

#include <sys/stat.h>

#include <cerrno>

#include "logging/logger.h"

namespace qb::datasource::zotero {

Result<OpenedAttachment> OpenLocalAttachment(const std::string& path) {
  auto stream = FileReadStream::Open(path);
  if (!stream) return Fail(Errorf("zotero: open attachment failed: %w", stream.error()));
  auto size = (*stream)->Size();
  if (!size) {
    (void)(*stream)->Close();
    return Fail(Errorf("zotero: attachment stat failed: %w", size.error()));
  }
  return OpenedAttachment{std::move(*stream), *size};
}

std::optional<FileStatus> ExistingFileStatus(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    // Other errors don't prove the file absent, so the caller gets a zero status instead of
    // nothing.
    return FileStatus{};
  }
  if (!S_ISREG(st.st_mode)) return std::nullopt;
  return FileStatus{static_cast<int64_t>(st.st_size), static_cast<int64_t>(st.st_mtim.tv_sec)};
}

void WarnMissingAttachment(std::string_view item_key, std::string_view attachment_key, std::string_view path) {
  logging::Warn("zotero: attachment file missing",
                {{"itemKey", item_key}, {"attachmentKey", attachment_key}, {"path", path}});
}

}  // namespace qb::datasource::zotero
