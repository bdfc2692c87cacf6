// Reads canonical items and collections of My Library from an open Zotero database.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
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
  // Finds My Library and the trash tables and prepares the per-item statements.
  // Fails when the file is not a Zotero database or holds no user library.
  static Result<std::unique_ptr<SnapshotReader>> Create(sqlite::Db& db, std::string data_dir);

  // See LibrarySession::Items. The ordered rows for a `since` are read once and kept, so that
  // paging through the library costs one pass, not one sort of the whole library per page.
  // A parentless attachment without a local file is left out of `items` but counts in
  // `fetched`; a failing statement fails the page. Errors: "zotero: snapshot query item failed:
  // %w", "zotero: snapshot scan item failed: %w", "zotero: snapshot read item %s failed: %w".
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

  SnapshotReader(sqlite::Db& db, std::string data_dir) : db_(db), data_dir_(std::move(data_dir)) {}
  Result<> Prepare();
  // Runs the page statement once for `since` over the whole library and keeps its rows: the
  // copy never changes, and running it per page would sort the library again for every page.
  Result<> LoadRows(const Context& ctx, int64_t since);
  Result<> LoadCollections(const Context& ctx);
  // The item of `row`, or nothing for a parentless attachment without a local file.
  Result<std::optional<Item>> Build(const Row& row);
  Result<> ReadFields(int64_t item_id, Item& item);
  Result<std::vector<Creator>> ReadCreators(int64_t item_id);
  Result<std::vector<std::string>> ReadTags(int64_t item_id);
  Result<std::vector<std::string>> ReadCollectionKeys(int64_t item_id);
  Result<std::vector<Attachment>> ReadAttachments(sqlite::Stmt& stmt, int64_t item_id);

  sqlite::Db& db_;
  std::string data_dir_;
  int64_t library_id_ = 0;
  SnapshotSchema schema_;
  sqlite::Stmt fields_, creators_, tags_, collection_ids_, child_attachments_, own_attachment_;
  // The ordered rows for `rows_since_`, when loaded.
  std::optional<std::vector<Row>> rows_;
  int64_t rows_since_ = 0;
  // Filled on first use; the copy never changes while the session lives.
  std::optional<std::vector<Collection>> collections_;
  std::map<int64_t, std::string> collection_keys_;  // live collectionID -> key
};

}  // namespace qb::datasource::zotero
