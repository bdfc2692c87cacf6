/*
 * Answers library reads from a SQLite database: a listing runs one query for all matching rows in
 * id order, cuts a page out of them by start and limit, and renders a JSON record for each row of
 * that page. Open has to come first, since it makes the connection and looks up the user library's
 * id, which the listings and the file lookup then bind. Item records and the file lookup resolve
 * attachment paths through the same helper, so both point at the same file. A failed query travels
 * up as an error result, and one failed record fails its whole listing.
 */
#include "zotero_api/library_view.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <variant>
#include <vector>

#include "base/files.h"
#include "base/strings.h"

namespace qb::zotero_api {

using json::Json;
using Value = std::variant<std::nullptr_t, int64_t, std::string>;

// One read-only connection; every query gives its rows as values.
struct LibraryView::Db {
  // Owned by this struct. It stays null until Open fills it in, and the destructor copes with
  // that.
  sqlite3* handle = nullptr;
  ~Db() {
    if (handle) sqlite3_close_v2(handle);
  }

  // Runs one statement to its end and copies all rows out, so no result depends on the statement
  // once it is finalized. Arguments bind by position: the first is ?1, the second ?2, and a number
  // that appears twice in the SQL takes the same argument in both places.
  Result<std::vector<std::vector<Value>>> Query(const std::string& sql, const std::vector<Value>& args = {}) {
    sqlite3_stmt* stmt = nullptr;
    // When preparing fails, SQLite leaves the statement null, so this return has nothing to
    // finalize.
    if (sqlite3_prepare_v2(handle, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
      return Fail(Error(Sprintf("fake zotero: %s: %s", sqlite3_errmsg(handle), sql)));
    // SQLite numbers its parameters from 1, while the columns read below count from 0.
    int index = 1;
    for (const Value& arg : args) {
      // A value that is neither an integer nor a string binds as NULL. Text is bound as
      // SQLITE_TRANSIENT, which makes SQLite keep its own copy.
      if (auto* i = std::get_if<int64_t>(&arg)) sqlite3_bind_int64(stmt, index, *i);
      else if (auto* s = std::get_if<std::string>(&arg))
        sqlite3_bind_text64(stmt, index, s->data(), s->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
      else sqlite3_bind_null(stmt, index);
      ++index;
    }
    std::vector<std::vector<Value>> rows;
    while (true) {
      int rc = sqlite3_step(stmt);
      if (rc == SQLITE_DONE) break;
      if (rc != SQLITE_ROW) {
        // The message is formatted before the statement is finalized, because sqlite3_errmsg
        // reports on the connection's latest call and its text may change with the next one.
        Error e(Sprintf("fake zotero: %s: %s", sqlite3_errmsg(handle), sql));
        sqlite3_finalize(stmt);
        return Fail(e);
      }
      std::vector<Value> row;
      for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
        switch (sqlite3_column_type(stmt, c)) {
          case SQLITE_NULL: row.emplace_back(nullptr); break;
          case SQLITE_INTEGER: row.emplace_back(static_cast<int64_t>(sqlite3_column_int64(stmt, c))); break;
          // Column types other than NULL and integer are read as text, so a floating-point number
          // arrives as a string. The length comes from SQLite, which keeps text with embedded zero
          // bytes whole.
          default:
            row.emplace_back(std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, c)),
                                         static_cast<size_t>(sqlite3_column_bytes(stmt, c))));
        }
      }
      rows.push_back(std::move(row));
    }
    sqlite3_finalize(stmt);
    return rows;
  }
};

namespace {

// Integers turn into decimal text and NULL into "", so callers can't tell NULL from an empty
// string here; IsNull is for the places where that matters.
std::string Str(const Value& v) {
  if (auto* s = std::get_if<std::string>(&v)) return *s;
  if (auto* i = std::get_if<int64_t>(&v)) return std::to_string(*i);
  return {};
}
// NULL and text both give 0, even text that consists of digits.
int64_t Int(const Value& v) {
  if (auto* i = std::get_if<int64_t>(&v)) return *i;
  return 0;
}
bool IsNull(const Value& v) { return std::holds_alternative<std::nullptr_t>(v); }

// "2024-01-02 10:00:00" as the API writes it: "2024-01-02T10:00:00Z".
std::string ApiTime(const std::string& sql_time) {
  // The expected form is 10 characters of date, a blank and 8 of time, 19 in all. Text of another
  // length or without that blank, the empty string included, passes through unchanged.
  if (sql_time.size() != 19 || sql_time[10] != ' ') return sql_time;
  return sql_time.substr(0, 10) + "T" + sql_time.substr(11) + "Z";
}

// A date stored in multipart form ("2019-06-00 June 2019") is shown as the part after the
// first blank.
std::string ShownDate(const std::string& stored) {
  // A value without a blank is returned whole, so an empty date stays empty.
  size_t blank = stored.find(' ');
  return blank == std::string::npos ? stored : stored.substr(blank + 1);
}

// Names for the numbers stored in itemAttachments.linkMode. AttachmentFile and ItemRecord switch
// on the same numbers, so a new mode has to be considered in all three places.
std::string_view LinkModeName(int64_t mode) {
  switch (mode) {
    case 0: return "imported_file";
    case 1: return "imported_url";
    case 2: return "linked_file";
    case 3: return "linked_url";
    case 4: return "embedded_image";
    default: return "unknown";
  }
}

// Follows symbolic links, as stat does. Directories and unreadable paths give false, and then
// `size` is left as it was; pass null when the size is not needed.
bool IsRegularFile(const std::string& path, int64_t* size) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (size) *size = static_cast<int64_t>(st.st_size);
  return true;
}

}  // namespace

std::string FileURLOf(const std::string& path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "file://";
  for (char c : path) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                 c == '_' || c == '~' || c == '/';
    if (plain) {
      out.push_back(c);
      continue;
    }
    // Where char is signed, bytes from 0x80 up are negative, and shifting them would index outside
    // kHex; the cast keeps the index within 0 to 15.
    auto b = static_cast<unsigned char>(c);
    out.push_back('%');
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

LibraryView::LibraryView(std::unique_ptr<Db> db, std::string data_dir, std::string api_base)
    : db_(std::move(db)), data_dir_(std::move(data_dir)), api_base_(std::move(api_base)) {}

LibraryView::~LibraryView() = default;

// The connection moves into the view before the library lookup, so each early return from there on
// closes it through the view's destructor.
Result<std::unique_ptr<LibraryView>> LibraryView::Open(const std::string& data_dir, std::string api_base) {
  auto db = std::make_unique<Db>();
  std::string path = JoinPath(data_dir, "zotero.sqlite");
  // SQLite usually hands back a handle even when opening fails. It carries the error message and
  // must still be closed, which ~Db does on this return.
  if (sqlite3_open_v2(path.c_str(), &db->handle, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
    return Fail(Error(Sprintf("fake zotero: open %s: %s", path, db->handle ? sqlite3_errmsg(db->handle) : "no memory")));
  // Waits up to 5000 milliseconds for a lock held by another connection, such as a test that is
  // writing, before a query fails as busy.
  sqlite3_busy_timeout(db->handle, 5000);
  std::unique_ptr<LibraryView> view(new LibraryView(std::move(db), data_dir, std::move(api_base)));
  auto library = view->db_->Query("SELECT libraryID FROM libraries WHERE type = 'user' ORDER BY libraryID LIMIT 1");
  if (!library) return Fail(library.error());
  // A database without a user library is an error here, so later queries can rely on library_id_
  // naming a real row.
  if (library->empty()) return Fail(Error("fake zotero: no user library"));
  view->library_id_ = Int(library->front()[0]);
  return view;
}

Result<std::optional<std::string>> LibraryView::StoredServerID() {
  auto rows = db_->Query("SELECT value FROM settings WHERE setting = 'localAPI' AND key = 'serverID'");
  if (!rows) return Fail(rows.error());
  // A missing row and an empty value are treated alike: both mean that no id is stored.
  if (rows->empty() || Str(rows->front()[0]).empty()) return std::optional<std::string>();
  return std::optional<std::string>(Str(rows->front()[0]));
}

// Pure path work: it does not look at the disk, so callers test the result with IsRegularFile.
// Modes 0 and 1 map "storage:a.pdf" under key K to storage/K/a.pdf in the data directory.
std::string LibraryView::AttachmentFile(const std::string& key, int64_t link_mode, const std::string& stored_path) const {
  switch (link_mode) {
    case 0:
    case 1:
      // "storage:" is 8 characters long. A path of just that prefix names no file, and without
      // this test it would resolve to the item's folder.
      if (!HasPrefix(stored_path, "storage:") || stored_path.size() == 8) return {};
      return JoinPath(data_dir_, "storage", key, stored_path.substr(8));
    case 2:
      // Zotero resolves "attachments:" paths against a base folder this fake does not have.
      return IsAbsPath(stored_path) ? stored_path : std::string();
    default:
      return {};
  }
}

// Filters are added to the SQL one by one, and their values go in as bound arguments. The SQL text
// and `args` must grow together, because each placeholder's number is the argument's position.
Result<Listing> LibraryView::Items(const ItemQuery& query) {
  std::string sql =
      "SELECT i.itemID, i.key, it.typeName, i.version, i.dateAdded, i.dateModified "
      "FROM items i JOIN itemTypes it ON it.itemTypeID = i.itemTypeID "
      "WHERE i.libraryID = ?1 AND i.itemID NOT IN (SELECT itemID FROM deletedItems)";
  std::vector<Value> args = {library_id_};
  // The placeholder of a new argument.
  auto param = [&args](Value v) {
    // The size after the push is the new argument's number. The library id is already ?1, so a
    // query with both a version and a type filter gets ?2 for the version and ?3 for the type.
    args.push_back(std::move(v));
    return "?" + std::to_string(args.size());
  };
  // Like Zotero, "since" 0 filters nothing: items never synced have version 0.
  if (query.since > 0) sql += " AND i.version > " + param(query.since);
  if (!query.item_type.empty())
    sql += (query.exclude_type ? " AND it.typeName <> " : " AND it.typeName = ") + param(query.item_type);
  if (query.top_only) {
    // The parent tests matter for attachments and notes, which can stand alone and then count as
    // top-level. Annotations are left out without such a test.
    sql += " AND i.itemID NOT IN (SELECT itemID FROM itemAttachments WHERE parentItemID IS NOT NULL)"
           " AND i.itemID NOT IN (SELECT itemID FROM itemNotes WHERE parentItemID IS NOT NULL)"
           " AND i.itemID NOT IN (SELECT itemID FROM itemAnnotations)";
  }
  // An empty list has to skip this clause: it stands for no filter, while an empty IN list would
  // match nothing.
  if (!query.keys.empty()) {
    sql += " AND i.key IN (";
    for (size_t k = 0; k < query.keys.size(); ++k) sql += (k ? ", " : "") + param(query.keys[k]);
    sql += ")";
  }
  // A fixed order keeps pages consistent between requests, so that consecutive values of `start`
  // neither repeat nor skip items while the database is unchanged.
  sql += " ORDER BY i.itemID";
  auto rows = db_->Query(sql, args);
  if (!rows) return Fail(rows.error());
  Listing listing;
  // Counted before the page is cut, which is why the SQL has no LIMIT of its own.
  listing.total = static_cast<int64_t>(rows->size());
  int64_t end = listing.total;
  // With 7 rows, start 5 and limit 10, the end is min(7, 15) = 7 and rows 5 and 6 are given. A
  // start at or past the total gives an empty page that still carries the total.
  if (query.limit) end = std::min(end, query.start + *query.limit);
  for (int64_t i = query.start; i < end; ++i) {
    const auto& r = (*rows)[static_cast<size_t>(i)];
    // Rendering a record runs several more queries, so it is done for the rows of the page alone.
    auto record = ItemRecord(Int(r[0]), Str(r[1]), Str(r[2]), Int(r[3]), Str(r[4]), Str(r[5]));
    if (!record) return Fail(record.error());
    listing.records.push_back(std::move(*record));
  }
  return listing;
}

// Fills `data`, `links` and `meta` side by side, first with what all types share, then by type,
// and wraps them in the outer record at the end. `item_id` finds the related rows, while `key`
// goes into the JSON and the links.
Result<json::Json> LibraryView::ItemRecord(int64_t item_id, const std::string& key, const std::string& type,
                                           int64_t version, const std::string& date_added,
                                           const std::string& date_modified) {
  Json data = Json::object();
  data["key"] = key;
  data["version"] = version;
  data["itemType"] = type;
  Json links = Json::object();
  links["self"] = {{"href", api_base_ + "users/0/items/" + key}, {"type", "application/json"}};
  links["alternate"] = {{"href", "http://zotero.org/users/local/items/" + key}, {"type", "text/html"}};
  Json meta = Json::object();

  // Every field of the type, empty ones included; dates in their shown form.
  auto fields = db_->Query(
      "SELECT f.fieldName, bf.fieldName, "
      "(SELECT idv.value FROM itemData id JOIN itemDataValues idv ON idv.valueID = id.valueID "
      " WHERE id.itemID = ?1 AND id.fieldID = itf.fieldID) "
      "FROM itemTypeFields itf JOIN fields f ON f.fieldID = itf.fieldID "
      "LEFT JOIN baseFieldMappings bm ON bm.itemTypeID = itf.itemTypeID AND bm.fieldID = itf.fieldID "
      "LEFT JOIN fields bf ON bf.fieldID = bm.baseFieldID "
      "WHERE itf.itemTypeID = (SELECT itemTypeID FROM items WHERE itemID = ?1) ORDER BY itf.orderIndex",
      {item_id});
  if (!fields) return Fail(fields.error());
  for (const auto& f : *fields) {
    std::string name = Str(f[0]);
    std::string value = Str(f[2]);
    // Some types have a date field under another name that maps to the base field "date". Those
    // values are shortened as well, but stay under the type's own field name.
    bool is_date = name == "date" || Str(f[1]) == "date";
    data[name] = is_date ? ShownDate(value) : value;
  }

  // Set by the attachment, note and annotation branches. Left empty it marks a top-level item,
  // which decides further down between a parent link and a collection list.
  std::string parent;
  if (type == "attachment") {
    auto rows = db_->Query(
        "SELECT p.key, ia.linkMode, ia.contentType, ia.path FROM itemAttachments ia "
        "LEFT JOIN items p ON p.itemID = ia.parentItemID WHERE ia.itemID = ?1",
        {item_id});
    if (!rows) return Fail(rows.error());
    if (!rows->empty()) {
      const auto& r = rows->front();
      parent = Str(r[0]);
      int64_t mode = Int(r[1]);
      std::string content_type = Str(r[2]);
      std::string stored = Str(r[3]);
      data["linkMode"] = LinkModeName(mode);
      data["contentType"] = content_type;
      data["charset"] = "";
      // Cuts the "storage:" prefix, so "storage:a.pdf" is shown as "a.pdf".
      if (mode == 0 || mode == 1 || mode == 4) data["filename"] = HasPrefix(stored, "storage:") ? stored.substr(8) : stored;
      if (mode == 2) data["path"] = stored;
      if (mode != 3) {
        // Zotero gives the file's location, or "href": false without a length when the file is
        // missing.
        std::string file = AttachmentFile(key, mode, stored);
        int64_t size = 0;
        Json enclosure = {{"type", content_type}};
        std::string title;
        // The title is the resolved file's base name, else the file name from `data`. A linked
        // file with a relative path has neither, so its enclosure goes out without a title.
        if (!file.empty()) title = BaseName(file);
        else if (data.contains("filename")) title = data["filename"].get<std::string>();
        if (!title.empty()) enclosure["title"] = title;
        if (!file.empty() && IsRegularFile(file, &size)) {
          enclosure["href"] = FileURLOf(file);
          enclosure["length"] = size;
        } else {
          enclosure["href"] = false;
        }
        links["enclosure"] = std::move(enclosure);
      }
    }
  } else if (type == "note") {
    auto rows = db_->Query(
        "SELECT p.key, n.note FROM itemNotes n LEFT JOIN items p ON p.itemID = n.parentItemID WHERE n.itemID = ?1",
        {item_id});
    if (!rows) return Fail(rows.error());
    if (!rows->empty()) {
      parent = Str(rows->front()[0]);
      data["note"] = Str(rows->front()[1]);
    }
  } else if (type == "annotation") {
    auto rows = db_->Query(
        "SELECT p.key, a.text FROM itemAnnotations a JOIN items p ON p.itemID = a.parentItemID WHERE a.itemID = ?1",
        {item_id});
    if (!rows) return Fail(rows.error());
    if (!rows->empty()) {
      parent = Str(rows->front()[0]);
      data["annotationType"] = "highlight";
      data["annotationText"] = Str(rows->front()[1]);
    }
  } else {
    auto creators = db_->Query(
        "SELECT ct.creatorType, c.firstName, c.lastName, c.fieldMode FROM itemCreators ic "
        "JOIN creators c ON c.creatorID = ic.creatorID JOIN creatorTypes ct ON ct.creatorTypeID = ic.creatorTypeID "
        "WHERE ic.itemID = ?1 ORDER BY ic.orderIndex",
        {item_id});
    if (!creators) return Fail(creators.error());
    Json list = Json::array();
    for (const auto& c : *creators) {
      // Field mode 1 marks a name kept as a single field. Its text is stored in lastName and is
      // given as "name" in place of the first and last name pair.
      if (Int(c[3]) == 1) list.push_back({{"creatorType", Str(c[0])}, {"name", Str(c[2])}});
      else list.push_back({{"creatorType", Str(c[0])}, {"firstName", Str(c[1])}, {"lastName", Str(c[2])}});
    }
    data["creators"] = std::move(list);
    // Counts attachments and notes directly below the item, leaving out those in the trash.
    auto children = db_->Query(
        "SELECT COUNT(*) FROM (SELECT itemID FROM itemAttachments WHERE parentItemID = ?1 "
        "UNION ALL SELECT itemID FROM itemNotes WHERE parentItemID = ?1) c "
        "WHERE c.itemID NOT IN (SELECT itemID FROM deletedItems)",
        {item_id});
    if (!children) return Fail(children.error());
    meta["numChildren"] = Int(children->front()[0]);
  }
  if (!parent.empty()) {
    data["parentItem"] = parent;
    links["up"] = {{"href", api_base_ + "users/0/items/" + parent}, {"type", "application/json"}};
  }

  auto tags = db_->Query("SELECT t.name, it.type FROM itemTags it JOIN tags t ON t.tagID = it.tagID WHERE it.itemID = ?1",
                         {item_id});
  if (!tags) return Fail(tags.error());
  Json tag_list = Json::array();
  for (const auto& t : *tags) {
    Json tag = {{"tag", Str(t[0])}};
    // The type is written for tags of type 1 and left out for others, so a reader has to treat it
    // as optional.
    if (Int(t[1]) == 1) tag["type"] = 1;
    tag_list.push_back(std::move(tag));
  }
  data["tags"] = std::move(tag_list);

  // Child items get no "collections" key at all; a top-level item in no collection gets an empty
  // array.
  if (parent.empty()) {
    // `live` starts at the untrashed top collections and walks down. A child of a trashed
    // collection is never reached, even if it is not in the trash itself, so an item's membership
    // in it is not shown.
    auto collections = db_->Query(
        "WITH RECURSIVE live(collectionID) AS ("
        " SELECT collectionID FROM collections WHERE libraryID = ?2 AND parentCollectionID IS NULL"
        "  AND collectionID NOT IN (SELECT collectionID FROM deletedCollections)"
        " UNION SELECT c.collectionID FROM collections c JOIN live l ON c.parentCollectionID = l.collectionID"
        "  WHERE c.collectionID NOT IN (SELECT collectionID FROM deletedCollections)) "
        "SELECT c.key FROM collectionItems ci JOIN collections c ON c.collectionID = ci.collectionID "
        "WHERE ci.itemID = ?1 AND ci.collectionID IN live ORDER BY ci.collectionID",
        {item_id, library_id_});
    if (!collections) return Fail(collections.error());
    Json keys = Json::array();
    for (const auto& c : *collections) keys.push_back(Str(c[0]));
    data["collections"] = std::move(keys);
  }
  data["relations"] = Json::object();
  data["dateAdded"] = ApiTime(date_added);
  data["dateModified"] = ApiTime(date_modified);

  Json record = Json::object();
  record["key"] = key;
  record["version"] = version;
  record["library"] = {{"type", "user"}, {"id", 0}, {"name", "My Library"}};
  record["links"] = std::move(links);
  record["meta"] = std::move(meta);
  record["data"] = std::move(data);
  return record;
}

// Walks the collection tree as ItemRecord does, so the keys in an item's record are found in this
// listing too. Change both queries together.
Result<Listing> LibraryView::Collections(int64_t start, std::optional<int64_t> limit) {
  auto rows = db_->Query(
      "WITH RECURSIVE live(collectionID) AS ("
      " SELECT collectionID FROM collections WHERE libraryID = ?1 AND parentCollectionID IS NULL"
      "  AND collectionID NOT IN (SELECT collectionID FROM deletedCollections)"
      " UNION SELECT c.collectionID FROM collections c JOIN live l ON c.parentCollectionID = l.collectionID"
      "  WHERE c.collectionID NOT IN (SELECT collectionID FROM deletedCollections)) "
      "SELECT c.key, c.version, c.collectionName, p.key FROM collections c JOIN live USING (collectionID) "
      "LEFT JOIN collections p ON p.collectionID = c.parentCollectionID ORDER BY c.collectionID",
      {library_id_});
  if (!rows) return Fail(rows.error());
  Listing listing;
  listing.total = static_cast<int64_t>(rows->size());
  int64_t end = listing.total;
  if (limit) end = std::min(end, start + *limit);
  for (int64_t i = start; i < end; ++i) {
    const auto& r = (*rows)[static_cast<size_t>(i)];
    std::string key = Str(r[0]);
    Json data = {{"key", key}, {"version", Int(r[1])}, {"name", Str(r[2])}, {"relations", Json::object()}};
    // A top-level collection has no parent row, so the left join gives NULL, written as false
    // rather than as an empty string.
    data["parentCollection"] = IsNull(r[3]) ? Json(false) : Json(Str(r[3]));
    Json record = {{"key", key},
                   {"version", Int(r[1])},
                   {"library", {{"type", "user"}, {"id", 0}, {"name", "My Library"}}},
                   {"links", {{"self", {{"href", api_base_ + "users/0/collections/" + key}, {"type", "application/json"}}}}},
                   {"meta", {{"numCollections", 0}, {"numItems", 0}}},
                   {"data", std::move(data)}};
    listing.records.push_back(std::move(record));
  }
  return listing;
}

// Three cases end in an empty optional rather than an error: no live attachment has the key, its
// path can't be resolved, or no regular file is there. Errors are left for failed queries.
Result<std::optional<std::string>> LibraryView::FileURL(const std::string& key) {
  auto rows = db_->Query(
      "SELECT ia.linkMode, ia.path FROM itemAttachments ia JOIN items i ON i.itemID = ia.itemID "
      "WHERE i.libraryID = ?1 AND i.key = ?2 AND i.itemID NOT IN (SELECT itemID FROM deletedItems)",
      {library_id_, key});
  if (!rows) return Fail(rows.error());
  if (rows->empty()) return std::optional<std::string>();
  std::string file = AttachmentFile(key, Int(rows->front()[0]), Str(rows->front()[1]));
  if (file.empty() || !IsRegularFile(file, nullptr)) return std::optional<std::string>();
  return std::optional<std::string>(FileURLOf(file));
}

}  // namespace qb::zotero_api
