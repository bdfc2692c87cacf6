// The source-neutral library model: every source converts its library into these records, and
// everything above the sources (engine, service, window) reads only them.
//
// The records are plain values without behaviour; the rules that fill them belong to each source.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace qb::datasource {

// The canonical kind of an item; one of the texts in `item_type`.
using ItemType = std::string;

namespace item_type {
inline constexpr std::string_view kBook = "book";
inline constexpr std::string_view kThesis = "thesis";
inline constexpr std::string_view kJournal = "journal";
inline constexpr std::string_view kWebpage = "webpage";
inline constexpr std::string_view kConference = "conference";
inline constexpr std::string_view kOther = "other";
// Never handed out by a session; consumers still count such an item as skipped.
inline constexpr std::string_view kUnsyncable = "unsyncable";
}  // namespace item_type

// Keys of `Item::fields`.
namespace field {
// Always present: the source's own type name ("attachment" for a parentless file made an item).
inline constexpr std::string_view kSourceItemType = "source.itemType";
// Present only when the source's value is not empty.
inline constexpr std::string_view kDate = "date";
inline constexpr std::string_view kUrl = "url";
inline constexpr std::string_view kPublicationTitle = "publicationTitle";
}  // namespace field

struct Creator {
  std::string name;          // display name, composed by the source
  std::string creator_type;  // the source's role word ("author", "editor", ...)

  bool operator==(const Creator&) const = default;
};

// One collection; a session lists them flat and the tree is rebuilt from `parent_key`.
struct Collection {
  std::string key;
  std::string name;
  std::string parent_key;  // empty at the top
  int64_t version = 0;     // 0 where the channel gives none

  bool operator==(const Collection&) const = default;
};

struct Attachment {
  std::string key;        // the attachment's own key in the source
  std::string file_name;  // shown, and used for the extension test
  std::string ref;        // local path; empty when the session locates the file by `key`
  int64_t size = 0;       // bytes; 0 where the source gives none
  std::string content_type;
  // The file's last change (Unix seconds) as read with its size; 0 where the source gives none.
  int64_t mod_time = 0;

  bool operator==(const Attachment&) const = default;
};

struct Item {
  std::string source_key;  // unique within one library
  ItemType item_type;
  std::string title;     // as stored (not trimmed)
  std::string abstract;  // as stored
  std::map<std::string, std::string, std::less<>> fields;  // see `field`
  std::vector<Creator> creators;                            // in the source's order
  std::vector<std::string> tags;
  std::vector<std::string> collection_keys;  // collections holding the item directly
  std::vector<Attachment> attachments;       // only those with a usable file reference
  std::string updated_at;                    // local-API channel only
  int64_t version = 0;  // library version at which the item (or one of its files) last changed
  std::string raw_json;  // local-API channel only: the record's data object
  // Why the source could not read all of the item; empty when it read everything. Such an item
  // holds what could be read, and consumers fail it rather than send it.
  std::string read_error;

  bool operator==(const Item&) const = default;
};

}  // namespace qb::datasource
