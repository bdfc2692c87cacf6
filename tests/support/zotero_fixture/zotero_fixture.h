// Builds Zotero data directories for tests and benchmarks: a "zotero.sqlite" made the way Zotero
// makes a new database (its own schema files, then its global schema, then My Library), filled
// through the same tables Zotero fills, with attachment files under "storage/".
//
// The schema files come from the folder that the CMake setting QB_ZOTERO_SCHEMA_DIR names (by
// default ../shared/zotero-schema beside the checkout); when it is missing, `Library::Create`
// fails with a message naming the folder and the setting.
//
// Keys name items and collections as Zotero does (8 characters of
// "23456789ABCDEFGHIJKLMNPQRSTUVWXYZ"); keys are unique within one library. Every operation
// checks what Zotero would refuse (an unknown type, a field or creator type the item type does
// not have, a missing parent) and reports it as an error.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace qb::zotero_fixture {

namespace detail {
struct FixtureDb;
}

// The Zotero releases whose schema a library can be built from.
enum class Schema {
  kZotero7,   // 7.0.32: schema 123, writes through a rollback journal
  kZotero10,  // 10.0.0: schema 129, writes through a write-ahead log
};
std::string_view SchemaVersion(Schema schema);  // "7.0.32", "10.0.0"

// The folder of Zotero's schema files; an error naming the folder when it or a file is missing.
Result<std::string> SchemaDir();

// A date field in Zotero's stored form: "2019-06-00" and "June 2019" give "2019-06-00 June 2019".
std::string MultipartDate(std::string_view sql_date, std::string_view text);

constexpr int64_t kUserLibrary = 1;

struct Creator {
  std::string first_name;
  std::string last_name;  // the whole name when `single_field`
  bool single_field = false;
  std::string type = "author";
};
// A two-field name ("Smith", "Jane").
Creator Person(std::string last_name, std::string first_name, std::string type = "author");
// A one-field name, kept whole in lastName.
Creator OneField(std::string name, std::string type = "author");

struct ItemSpec {
  std::string type = "journalArticle";
  // Zotero field names of the type as stored (a case stores its title as "caseName"; dates in
  // multipart form, see MultipartDate).
  std::vector<std::pair<std::string, std::string>> fields;
  std::vector<Creator> creators;
  std::vector<std::string> tags;
  std::vector<std::string> collections;  // collection keys
  int64_t version = 0;     // Zotero's sync version: above 0 the item counts as synced
  std::string key;         // generated when empty
  std::string date_added;  // "YYYY-MM-DD HH:MM:SS" (UTC); now when empty
  int64_t library = kUserLibrary;
};

enum class LinkMode : int {
  kImportedFile = 0,
  kImportedUrl = 1,
  kLinkedFile = 2,
  kLinkedUrl = 3,
  kEmbeddedImage = 4,
};

struct AttachmentSpec {
  std::string parent;  // parent item key (an annotation's for an embedded image); empty: standalone
  LinkMode link_mode = LinkMode::kImportedFile;
  // Imported file or URL, embedded image: the file's name in storage/<key>/, stored in the
  // database as "storage:<file_name>" (embedded images store no path).
  std::string file_name = "document.pdf";
  // Linked file: the path as stored, absolute or "attachments:<relative>". Any other mode: when
  // not empty, stored instead of the derived path (for damaged rows).
  std::string path;
  std::string content = "%PDF-1.4 fixture\n";  // written to the file
  bool write_file = true;                      // false leaves the file missing
  std::string content_type = "application/pdf";
  std::string title;
  std::string url;
  std::vector<std::string> collections;  // standalone attachments only
  std::vector<std::string> tags;
  int64_t version = 0;
  std::string key;
  std::string date_added;
  int64_t library = kUserLibrary;
};

struct CollectionSpec {
  std::string name;
  std::string parent;  // parent collection key, empty at the top
  int64_t version = 0;
  std::string key;
  int64_t library = kUserLibrary;
};

// Damages a closed database file the way a bad disk sector would: every page that holds nothing
// but `fill` after its 4-byte link to the next page (the middle of a text longer than a page)
// gets a link beyond the end of the file. Reading such a text then fails with SQLite's
// "database disk image is malformed", while every other row stays readable. Gives the number
// of pages damaged.
Result<int> DamageLongTexts(const std::string& db_path, char fill);

class Library {
 public:
  // Creates `data_dir` (when missing) and a new "zotero.sqlite" in it from `schema`. Refuses a
  // folder that already holds a database.
  static Result<std::unique_ptr<Library>> Create(const std::string& data_dir, Schema schema);
  // Opens the database that Create made in `data_dir` (or a copy of that folder) to change it
  // further. Keys it generates follow those the library holds.
  static Result<std::unique_ptr<Library>> Open(const std::string& data_dir, Schema schema);
  // Closes with a checkpoint unless closed already.
  ~Library();
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  const std::string& data_dir() const { return data_dir_; }
  std::string db_path() const;
  Schema schema() const { return schema_; }
  // Where an imported attachment's file lies: <data_dir>/storage/<key>/<file_name>.
  std::string StoragePath(std::string_view key, std::string_view file_name) const;

  // Each gives the new object's key.
  Result<std::string> AddCollection(const CollectionSpec& desc);
  Result<std::string> AddItem(const ItemSpec& desc);
  Result<std::string> AddAttachment(const AttachmentSpec& desc);
  Result<std::string> AddNote(const std::string& parent_key, std::string_view html, int64_t library = kUserLibrary);
  Result<std::string> AddAnnotation(const std::string& attachment_key, std::string_view text,
                                    int64_t library = kUserLibrary);
  // Moves to the trash.
  Result<> TrashItem(const std::string& key, int64_t library = kUserLibrary);
  Result<> TrashCollection(const std::string& key, int64_t library = kUserLibrary);
  // Sets the item's sync version; a version above 0 marks it synced, 0 not synced.
  Result<> SetItemVersion(const std::string& key, int64_t version, int64_t library = kUserLibrary);
  // Marks the item changed since Zotero's last sync: its version stays.
  Result<> MarkUnsynced(const std::string& key, int64_t library = kUserLibrary);
  // Stores the server id Zotero keeps for its local API (setting 'localAPI', key 'serverID'),
  // as Zotero 10 does once its local API has run.
  Result<> SetServerID(std::string_view server_id);
  // New libraries; each gives its libraryID.
  Result<int64_t> AddGroupLibrary(std::string_view name);
  Result<int64_t> AddFeedLibrary(std::string_view name, std::string_view url);

  // Groups many additions into one transaction (much faster for large libraries).
  Result<> Begin();
  Result<> Commit();
  Result<> Rollback();
  // Runs raw SQL, for states the operations above cannot make.
  Result<> Exec(std::string_view sql);

  // Moves everything written so far from the write-ahead log into the database file (Zotero 10
  // libraries; nothing to do for Zotero 7's rollback journal).
  Result<> Checkpoint();
  enum class CloseMode {
    kCheckpoint,  // the database file holds everything; no -wal is left
    kLeaveWal,    // Zotero 10 only: what was written since the last Checkpoint stays only in
                  // "zotero.sqlite-wal", as when Zotero is running or was stopped abruptly
  };
  Result<> Close(CloseMode mode = CloseMode::kCheckpoint);

 private:
  Library(std::string data_dir, Schema schema, std::unique_ptr<detail::FixtureDb> db);
  Result<int64_t> ItemId(const std::string& key, int64_t library);
  Result<int64_t> CollectionId(const std::string& key, int64_t library);
  Result<int64_t> InsertItemRow(std::string_view type, int64_t library, std::string& key, int64_t version,
                                const std::string& date_added);
  Result<> SetFields(int64_t item_id, std::string_view type, const std::vector<std::pair<std::string, std::string>>& fields);
  Result<> AddTags(int64_t item_id, const std::vector<std::string>& tags);
  Result<> AddToCollections(int64_t item_id, int64_t library, const std::vector<std::string>& keys);
  std::string NewKey();

  std::string data_dir_;
  Schema schema_;
  std::unique_ptr<detail::FixtureDb> db_;
  int64_t next_key_ = 0;
};

}  // namespace qb::zotero_fixture
