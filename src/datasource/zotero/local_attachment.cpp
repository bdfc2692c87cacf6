#include "datasource/zotero/local_attachment.h"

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

}  // namespace qb::datasource::zotero
