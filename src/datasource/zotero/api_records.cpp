/*
 * Turns the JSON answers of Zotero's local API into plain records, and those records into the
 * items and attachments the rest of the program uses. Decoding is strict: a member of the wrong
 * kind generally fails the whole answer, with an error that says where it stood. Conversion works
 * on one record at a time and refuses what cannot be used, leaving the caller to skip it.
 * DecodeItems therefore runs first, and its records then go to ApiToCanonical,
 * AttachmentToCanonical or StandaloneAttachmentToCanonical.
 */
#include "datasource/zotero/api_records.h"

#include <array>

#include "base/files.h"
#include "base/strings.h"
#include "datasource/zotero/api_client.h"
#include "datasource/zotero/base_fields.h"
#include "datasource/zotero/rules.h"

namespace qb::datasource::zotero {
namespace {

using json::Json;

// The position leads the message: a number as the title of the fourth record gives
// "[3].data.title: expected a string, got" and the kind found.
Error WrongKind(std::string_view where, std::string_view want, const Json& got) {
  return Errorf("%s: expected %s, got %s", where, want, json::KindName(got));
}

// A text member; absent or null reads as empty.
Result<std::string> Text(const Json& object, std::string_view name, std::string_view where) {
  // Callers cannot tell a missing member from an empty text, and later steps treat both as no
  // value.
  const Json* m = json::MemberNotNull(object, name);
  if (!m) return std::string();
  if (!m->is_string()) return Fail(WrongKind(Sprintf("%s.%s", where, name), "a string", *m));
  return m->get<std::string>();
}

// A parent key: a text, or no parent for absent, null, false and true.
Result<std::string> ParentKey(const Json& object, std::string_view name) {
  // Zotero writes false, not null, for a collection at the top level, so a boolean must not count
  // as a wrong kind.
  const Json* m = json::MemberNotNull(object, name);
  if (!m || m->is_boolean()) return std::string();
  if (m->is_string()) return m->get<std::string>();
  return Fail(Errorf("zotero: unexpected parent key value %s", json::Dump(*m)));
}

// An array member's elements; absent or null reads as none.
Result<const Json*> Array(const Json& object, std::string_view name, std::string_view where) {
  // A successful result may hold a null pointer, so callers test the result first and the pointer
  // second. The pointer refers into `object` and is valid only as long as that lives.
  const Json* m = json::MemberNotNull(object, name);
  if (!m) return nullptr;
  if (!m->is_array()) return Fail(WrongKind(Sprintf("%s.%s", where, name), "an array", *m));
  return m;
}

// Adds only the position to the error; which values pass for a number is decided by
// json::LenientInt.
Result<int64_t> Integer(const Json& object, std::string_view name, std::string_view where) {
  auto v = json::LenientInt(object, name);
  if (!v) return Fail(Errorf("%s: %w", where, v.error()));
  return *v;
}

// The members of "data" the reader reads, kept in this order in `raw_data`.
constexpr std::array<std::string_view, 16> kDataMembers = {
    "itemType",    "title",    "abstractNote", "date",     "url",  "publicationTitle", "dateModified", "parentItem",
    "contentType", "filename", "path",         "linkMode", "creators", "tags",         "collections",  "dateAdded"};

// Fills `item` as it goes, so after an error it is half filled and must be discarded, as
// DecodeItems does.
Result<> DecodeData(const Json& data, std::string_view where, ApiItem& item) {
  auto text = [&](std::string_view name, std::string& out) -> Result<> {
    auto v = Text(data, name, where);
    if (!v) return Fail(v.error());
    out = std::move(*v);
    return {};
  };
  // Read before the other members because TypeFieldFor needs the item type below.
  if (auto r = text("itemType", item.item_type); !r) return r;
  // A base field the item's type stores under a name of its own is read under that name, so
  // that a case's "caseName" is its title, as the database channel reads it.
  for (auto [base, out] : {std::pair{std::string_view("title"), &item.title},
                           std::pair{std::string_view("date"), &item.date},
                           std::pair{std::string_view("publicationTitle"), &item.publication_title}}) {
    // The general name wins; the type's own name is tried only when the general one gave nothing
    // and the two differ.
    if (auto r = text(base, *out); !r) return r;
    std::string_view own = TypeFieldFor(item.item_type, base);
    if (out->empty() && own != base)
      if (auto r = text(own, *out); !r) return r;
  }
  const std::pair<std::string_view, std::string*> texts[] = {
      {"abstractNote", &item.abstract_note}, {"url", &item.url},
      {"dateAdded", &item.date_added},       {"dateModified", &item.date_modified},
      {"contentType", &item.content_type},   {"filename", &item.filename},
      {"path", &item.path},                  {"linkMode", &item.link_mode},
  };
  for (const auto& [name, out] : texts)
    if (auto r = text(name, *out); !r) return r;
  auto parent = ParentKey(data, "parentItem");
  if (!parent) return Fail(parent.error());
  item.parent_item = std::move(*parent);

  auto creators = Array(data, "creators", where);
  if (!creators) return Fail(creators.error());
  if (*creators) {
    for (const Json& c : **creators) {
      // The count of creators stored so far is the index of the current one, since each element
      // either adds one or ends the decoding.
      std::string at = Sprintf("%s.creators[%d]", where, item.creators.size());
      if (!c.is_object()) return Fail(WrongKind(at, "an object", c));
      ApiCreator creator;
      const std::pair<std::string_view, std::string*> fields[] = {{"creatorType", &creator.creator_type},
                                                                   {"firstName", &creator.first_name},
                                                                   {"lastName", &creator.last_name},
                                                                   {"name", &creator.name}};
      for (const auto& [name, out] : fields) {
        auto v = Text(c, name, at);
        if (!v) return Fail(v.error());
        *out = std::move(*v);
      }
      item.creators.push_back(std::move(creator));
    }
  }
  auto tags = Array(data, "tags", where);
  if (!tags) return Fail(tags.error());
  if (*tags) {
    for (const Json& t : **tags) {
      // Empty tags are stored too, which keeps this index true; ApiToCanonical leaves them out
      // later.
      std::string at = Sprintf("%s.tags[%d]", where, item.tags.size());
      if (!t.is_object()) return Fail(WrongKind(at, "an object", t));
      auto v = Text(t, "tag", at);
      if (!v) return Fail(v.error());
      item.tags.push_back(std::move(*v));
    }
  }
  auto collections = Array(data, "collections", where);
  if (!collections) return Fail(collections.error());
  if (*collections) {
    for (const Json& k : **collections) {
      if (!k.is_string()) return Fail(WrongKind(Sprintf("%s.collections", where), "a string", k));
      item.collections.push_back(k.get<std::string>());
    }
  }

  // Built from the listed members alone, so a change in another member of "data" does not alter
  // the text.
  Json raw = Json::object();
  for (std::string_view name : kDataMembers)
    if (const Json* m = json::Member(data, name)) raw[std::string(name)] = *m;
  item.raw_data = json::Dump(raw);
  return {};
}

// Missing links or a missing enclosure are normal and leave the fields at their defaults. Once
// there is an enclosure, a title or length of the wrong kind is an error.
Result<> DecodeEnclosure(const Json& record, std::string_view where, ApiItem& item) {
  const Json* links = json::MemberNotNull(record, "links");
  if (!links || !links->is_object()) return {};
  const Json* enclosure = json::MemberNotNull(*links, "enclosure");
  if (!enclosure || !enclosure->is_object()) return {};
  std::string at = Sprintf("%s.links.enclosure", where);
  // Zotero gives "href": false when the attachment's file is missing.
  if (const Json* href = json::MemberNotNull(*enclosure, "href")) {
    // Anything but a text counts as a missing file. An absent or null "href" sets neither field,
    // so the file's state stays open and AttachmentToCanonical does not refuse the record for it.
    if (href->is_string()) item.enclosure_href = href->get<std::string>();
    else item.enclosure_no_file = true;
  }
  auto title = Text(*enclosure, "title", at);
  if (!title) return Fail(title.error());
  item.enclosure_title = std::move(*title);
  auto length = Integer(*enclosure, "length", at);
  if (!length) return Fail(length.error());
  item.enclosure_length = *length;
  return {};
}

std::string Trimmed(std::string_view s) { return TrimSpaceCopy(s); }

}  // namespace

// Gives one record for each element, in the order of the answer, or an error for the whole page.
Result<std::vector<ApiItem>> DecodeItems(const Json& page) {
  if (!page.is_array()) return Fail(WrongKind("answer", "an array", page));
  std::vector<ApiItem> items;
  items.reserve(page.size());
  for (const Json& record : page) {
    // The records finished so far give the zero-based index of this one.
    std::string where = Sprintf("[%d]", items.size());
    if (!record.is_object()) return Fail(WrongKind(where, "an object", record));
    ApiItem item;
    auto key = Text(record, "key", where);
    if (!key) return Fail(key.error());
    item.key = std::move(*key);
    auto version = Integer(record, "version", where);
    if (!version) return Fail(version.error());
    item.version = *version;
    // The links lie beside "data" in the record, not inside it.
    if (auto r = DecodeEnclosure(record, where, item); !r) return Fail(r.error());
    const Json* data = json::MemberNotNull(record, "data");
    if (data) {
      if (!data->is_object()) return Fail(WrongKind(where + ".data", "an object", *data));
      if (auto r = DecodeData(*data, where + ".data", item); !r) return Fail(r.error());
    } else {
      // Keeps raw_data valid JSON for a record without "data"; its item type stays empty.
      item.raw_data = "{}";
    }
    items.push_back(std::move(item));
  }
  return items;
}

// Follows the same rules as DecodeItems. A collection without "data" is kept, with its key and
// version but no name or parent.
Result<std::vector<Collection>> DecodeCollections(const Json& page) {
  if (!page.is_array()) return Fail(WrongKind("answer", "an array", page));
  std::vector<Collection> list;
  list.reserve(page.size());
  for (const Json& record : page) {
    std::string where = Sprintf("[%d]", list.size());
    if (!record.is_object()) return Fail(WrongKind(where, "an object", record));
    Collection c;
    auto key = Text(record, "key", where);
    if (!key) return Fail(key.error());
    c.key = std::move(*key);
    auto version = Integer(record, "version", where);
    if (!version) return Fail(version.error());
    c.version = *version;
    if (const Json* data = json::MemberNotNull(record, "data")) {
      if (!data->is_object()) return Fail(WrongKind(where + ".data", "an object", *data));
      auto name = Text(*data, "name", where + ".data");
      if (!name) return Fail(name.error());
      c.name = std::move(*name);
      auto parent = ParentKey(*data, "parentCollection");
      if (!parent) return Fail(parent.error());
      c.parent_key = std::move(*parent);
    }
    list.push_back(std::move(c));
  }
  return list;
}

std::string LocalEnclosurePath(const ApiItem& record) {
  std::string href = Trimmed(record.enclosure_href);
  if (!HasPrefix(href, "file://")) return {};
  std::string path = FileURLToPath(href);
  return IsLocalAbsolutePath(path) ? path : std::string();
}

// Leaves the attachments empty and the version as the item's own; ApiLibrary::ToItem completes
// both from its index.
Result<Item> ApiToCanonical(const ApiItem& record) {
  ItemType type = ZoteroTypeToCanonical(record.item_type);
  if (type == item_type::kUnsyncable)
    return Fail(Errorf("zotero: item %s type %s not syncable", record.key, record.item_type));
  Item item;
  item.source_key = record.key;
  item.item_type = std::move(type);
  item.title = record.title;
  item.abstract = record.abstract_note;
  item.fields.emplace(field::kSourceItemType, record.item_type);
  // Empty values are not stored, so a field that is present has a value.
  if (!record.date.empty()) item.fields.emplace(field::kDate, record.date);
  if (!record.url.empty()) item.fields.emplace(field::kUrl, record.url);
  if (!record.publication_title.empty()) item.fields.emplace(field::kPublicationTitle, record.publication_title);
  for (const ApiCreator& c : record.creators)
    item.creators.push_back(Creator{Trimmed(CreatorName(c.name, c.last_name, c.first_name)), c.creator_type});
  for (const std::string& tag : record.tags)
    if (!tag.empty()) item.tags.push_back(tag);
  item.collection_keys = record.collections;
  item.updated_at = record.date_modified;
  item.version = record.version;
  item.raw_json = record.raw_data;
  return item;
}

// The name is the first non-empty one of the file name, the last element of the path, the title
// and the enclosure's title. A record without any of them is refused, as is one whose file is
// missing. The link mode then decides whether a local path is required.
std::optional<Attachment> AttachmentToCanonical(const ApiItem& record) {
  std::string name = record.filename;
  if (name.empty()) {
    // A linked file's path names where it lies on this machine: only its last element is the
    // file's name (as the database channel names it).
    std::string_view path = record.path;
    // Removes the 8 characters of the prefix, so "storage:paper.pdf" gives "paper.pdf". Only the
    // view is shortened; record.path stays as it was for the checks below.
    if (HasPrefix(path, "storage:")) path.remove_prefix(8);
    if (!path.empty()) name = BaseName(path);
  }
  if (name.empty()) name = record.title;
  if (name.empty()) name = record.enclosure_title;
  if (name.empty()) return std::nullopt;
  if (record.enclosure_no_file) return std::nullopt;

  std::string ref = LocalEnclosurePath(record);
  const std::string& mode = record.link_mode;
  // An empty path is allowed in this mode alone: the key is enough for ApiLibrary::OpenAttachment
  // to ask Zotero for the location.
  if (mode == "imported_file") {
    // Without a file link the file is located through Zotero when it is opened.
  } else if (mode == "linked_file") {
    // The file link is preferred, and the record's own path serves only when there is none.
    if (ref.empty() && !record.path.empty()) {
      // A path relative to Zotero's base folder ("attachments:...") cannot be resolved here.
      if (!IsLocalAbsolutePath(record.path)) return std::nullopt;
      ref = record.path;
    }
  } else if (mode == "imported_url" || mode == "linked_url") {
    // Without a local file there is only a web address, which cannot be opened as a file.
    if (ref.empty()) return std::nullopt;
  } else {
    return std::nullopt;
  }
  return Attachment{record.key, std::move(name), std::move(ref), record.enclosure_length, record.content_type};
}

std::optional<Item> StandaloneAttachmentToCanonical(const ApiItem& record) {
  // Child attachments are refused because they belong to their parent's item.
  if (record.item_type != "attachment" || !record.parent_item.empty()) return std::nullopt;
  auto attachment = AttachmentToCanonical(record);
  if (!attachment) return std::nullopt;
  Item item;
  item.source_key = record.key;
  item.item_type = ItemType(item_type::kOther);
  item.title = Trimmed(record.title);
  // Never leaves the title empty, since AttachmentToCanonical gives no attachment without a name.
  if (item.title.empty()) item.title = attachment->file_name;
  item.fields.emplace(field::kSourceItemType, "attachment");
  item.collection_keys = record.collections;
  item.updated_at = record.date_modified;
  item.version = record.version;
  item.raw_json = record.raw_data;
  // Comes last because the title may still be taken from the attachment above. The item and its
  // single attachment share one key.
  item.attachments.push_back(std::move(*attachment));
  return item;
}

}  // namespace qb::datasource::zotero
