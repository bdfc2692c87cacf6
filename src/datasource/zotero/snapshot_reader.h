// Reads canonical items and collections of My Library from an open Zotero database.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "datasource/canonical.h"
#include "datasource/session.h"
#include "datasource/zotero/snapshot_sql.h"
#include "sqlite/sqlite.h"

namespace qb::datasource::zotero {

// Holds prepared statements of `db`, which must outlive the reader. Reads only My Library (the
// library of type 'user'): group and feed libraries share the same tables but are not the
// user's. Used by one task at a time.
class SnapshotReader {
 public:
  // Finds My Library and the trash tables and prepares the statements that read a page's
  // details. `data_dir` is the absolute data directory that stored files lie under.
  // Fails when the file is not a Zotero database or holds no user library.
  static Result<std::unique_ptr<SnapshotReader>> Create(sqlite::Db& db, std::string data_dir);

  // See LibrarySession::Items. The ordered rows for a `since` are read once and kept, so that
  // paging through the library costs one pass, not one sort of the whole library per page; a
  // page's fields, creators, tags, collections and attachments are read with one statement
  // each. A parentless attachment without a file is left out of `items` but counts in
  // `fetched`. An attachment whose file is missing on disk is left out, with one warning per
  // session. When the details of a page cannot be read, its items are read one by one: an
  // item whose own rows fail is given with what could be read and `read_error` set (and one
  // warning per session); the page does not fail. The page that ends a read lets the
  // connection's cache of database pages go. Errors: "zotero: snapshot query item failed: %w",
  // "zotero: snapshot scan item failed: %w", and those of Collections.
  Result<ItemPage> Items(const Context& ctx, int64_t since, int start, int limit);
  // The live collections. Errors: "zotero: snapshot query directory failed: %w",
  // "zotero: snapshot scan directory failed: %w".
  Result<std::vector<Collection>> Collections(const Context& ctx);

 private:
  struct Row {
    int64_t item_id = 0;
    std::string key;
    std::string type_name;
    int64_t version = 0;
  };
  // An item of a page while its details are read.
  struct Draft {
    const Row* row = nullptr;
    Item item;
    std::map<std::string, std::string, std::less<>> fields;       // under the item type's own names
    std::map<std::string, std::string, std::less<>> base_fields;  // under their base names
  };
  enum class Detail { kFields, kCreators, kTags, kCollections, kAttachments };

  SnapshotReader(sqlite::Db& db, std::string data_dir) : db_(db), data_dir_(std::move(data_dir)) {}
  Result<> Prepare();
  // Runs the page statement once for `since` over the whole library and keeps its rows: the
  // copy never changes, and running it per page would sort the library again for every page.
  Result<> LoadRows(const Context& ctx, int64_t since);
  Result<> LoadCollections(const Context& ctx);
  // The drafts of `rows`, their details read together, else one item at a time.
  std::vector<Draft> ReadPage(std::span<const Row> rows);
  // Adds the rows of one kind of detail to `drafts`; fails on the statement's first error.
  Result<> ReadDetail(Detail kind, std::span<Draft> drafts);
  // The canonical item of a draft, or nothing for a parentless attachment without a file.
  std::optional<Item> Finish(Draft& draft);
  // The attachment of a database row, or nothing when it has no file on disk.
  std::optional<Attachment> AttachmentOf(const Draft& owner, const sqlite::Stmt& row);

  sqlite::Db& db_;
  std::string data_dir_;
  int64_t library_id_ = 0;
  SnapshotSchema schema_;
  sqlite::Stmt fields_, creators_, tags_, collection_ids_, attachments_;
  // The ordered rows for `rows_since_`, when loaded.
  std::optional<std::vector<Row>> rows_;
  int64_t rows_since_ = 0;
  // Filled on first use; the copy never changes while the session lives.
  std::optional<std::vector<Collection>> collections_;
  std::map<int64_t, std::string> collection_keys_;  // live collectionID -> key
  // What was warned about already, by key.
  std::set<std::string, std::less<>> warned_missing_files_;
  std::set<std::string, std::less<>> warned_unreadable_items_;
};

}  // namespace qb::datasource::zotero
