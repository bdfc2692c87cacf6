// How a scanned library item is shown on the preparation page: its authors line, year, cloud
// type name, attachment extensions and whether a run can sync it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "datasource/canonical.h"

namespace qb::appsvc {

// The names, in order, of the creators whose type is empty or "author" and whose name is not
// empty: none gives "", one its name, two both joined by T("、"), more the first followed by
// T(" 等").
std::string CreatorLine(const std::vector<datasource::Creator>& creators);

// The year of a date text (1600 to 2199, touching no other digit): a text of more than five
// ASCII digits beginning with 1 or 2 gives its first four when they form such a year;
// otherwise the first such year in the text, or "".
std::string YearOf(std::string_view date);

// The extension of an attachment, lower case without the dot: from its file name (after the
// last "." that follows the last "/"), else from its content type (PDF, Word, EPUB, Excel and
// PowerPoint types), else "".
std::string AttachmentExt(const datasource::Attachment& att);

// Whether a run syncs an item, and why not.
struct Syncability {
  bool syncable = false;
  std::string reason;  // "attachment-type", "no-attachment" or "web-url-missing"
  std::string ext;     // for "attachment-type": the first file extension found
};

// Judged as a run judges it: an attachment counts when its file name's extension is in
// `whitelist` (lower case with the dot, as ".pdf"). Without one, an item of type code 0 (web
// page) is syncable when its trimmed `url` is not empty ("web-url-missing" otherwise); any
// other type gives "attachment-type" with the first file extension seen, or "no-attachment".
Syncability ItemSyncable(int64_t type_code, const std::vector<datasource::Attachment>& attachments,
                         std::string_view url, const std::vector<std::string>& whitelist);

// The name of a cloud literature type code; with `fallback`, wrapped as T("其他（按{0}入库）").
std::string FolioTypeText(int64_t code, bool fallback);

}  // namespace qb::appsvc
