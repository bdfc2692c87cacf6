// The local API's JSON records (Web API v3 form) and their conversion into canonical records
// by the rules every Zotero channel shares.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "datasource/canonical.h"

namespace qb::datasource::zotero {

struct ApiCreator {
  std::string creator_type;
  std::string first_name;
  std::string last_name;
  std::string name;  // a one-field name
};

// One item record as read. Member names are matched without regard to case; other members are
// ignored.
struct ApiItem {
  std::string key;
  int64_t version = 0;

  // links.enclosure: the attachment's file as Zotero located it.
  std::string enclosure_href;         // empty when absent or not a text
  bool enclosure_no_file = false;     // "href" is false: Zotero found no file
  std::string enclosure_title;
  int64_t enclosure_length = 0;       // 0 when absent

  // data. Title, date and publication title are read under the base name or, for a type that
  // stores them under a field of its own, under that field.
  std::string item_type;
  std::string title;
  std::string abstract_note;
  std::string date;
  std::string url;
  std::string publication_title;
  std::string date_added;
  std::string date_modified;
  std::string parent_item;  // empty for a top-level record
  std::string content_type;
  std::string filename;
  std::string path;
  std::string link_mode;
  std::vector<ApiCreator> creators;
  std::vector<std::string> tags;
  std::vector<std::string> collections;
  std::string raw_data;  // the read members of "data", as JSON
};

// Decodes an array of item records. A member of the wrong kind fails the whole page, naming
// the record and member; a "parentItem" that is null, false, true or absent reads as no parent,
// any other non-text fails with "zotero: unexpected parent key value %s" (the raw JSON).
Result<std::vector<ApiItem>> DecodeItems(const json::Json& page);

// Decodes an array of collection records: "key", "version", data "name" and
// "parentCollection" (read like "parentItem").
Result<std::vector<Collection>> DecodeCollections(const json::Json& page);

// The local path of the record's enclosure: its "href" trimmed, when it is a file URL naming an
// absolute local path; else empty.
std::string LocalEnclosurePath(const ApiItem& record);

// A regular item record as a canonical item, without attachments. Fails with
// "zotero: item %s type %s not syncable" for notes, annotations and attachments.
Result<Item> ApiToCanonical(const ApiItem& record);

// The attachment a file record gives, or nothing. Its name is the record's file name, else the
// last element of its path, else its title, else its enclosure's title. Nothing comes of a
// record without any name, one whose file Zotero reports missing, a web link or stored page
// without a local file, a linked file whose path is relative to a base folder, or an unknown
// link mode. A stored file without a file link keeps an empty `ref` and is located when
// opened.
std::optional<Attachment> AttachmentToCanonical(const ApiItem& record);

// A parentless attachment record as an item of its own carrying its file, or nothing when it
// gives no attachment.
std::optional<Item> StandaloneAttachmentToCanonical(const ApiItem& record);

}  // namespace qb::datasource::zotero
