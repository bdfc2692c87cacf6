// Zotero-to-canonical rules that every Zotero channel applies.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "datasource/canonical.h"

namespace qb::datasource::zotero {

// Zotero's attachment link modes (`itemAttachments.linkMode`).
enum LinkMode : int64_t {
  kLinkImportedFile = 0,  // stored in storage/<key>/
  kLinkImportedUrl = 1,   // web snapshot stored in storage/<key>/
  kLinkLinkedFile = 2,    // a file anywhere on disk
  kLinkLinkedUrl = 3,     // no file
  kLinkEmbeddedImage = 4  // an annotation's image; never a file of an item
};

// Zotero's type name (exact, case-sensitive) to the canonical type: book and bookSection are
// "book", thesis "thesis", journalArticle "journal", conferencePaper "conference", webpage and
// webpagePost "webpage", note, annotation and attachment "unsyncable", anything else "other".
ItemType ZoteroTypeToCanonical(std::string_view zotero_type);

// A creator's display name: `single_field` when it is not empty, else the last name, a blank
// and the first name (not trimmed).
std::string CreatorName(std::string_view single_field, std::string_view last_name, std::string_view first_name);

// The shown form of a date field stored in Zotero's multipart form ("2019-06-00 June 2019"
// gives "June 2019"); a value not in that form is given unchanged.
std::string DateFromMultipart(std::string_view stored);

// The local file of a database attachment row, or "" when it has none:
// - imported file or URL: the stored path without its "storage:" prefix, under
//   <data_dir>/storage/<key>/; a key or name that would lead outside that folder gives none;
// - linked file: the stored path when it is absolute (a path relative to a base directory,
//   "attachments:...", gives none);
// - any other mode: none.
std::string SnapshotPathToLocal(std::string_view data_dir, std::string_view key, int64_t link_mode,
                                std::string_view stored_path);

}  // namespace qb::datasource::zotero
