// Reads My Library from a Zotero data directory's "zotero.sqlite" (read-only) and renders it the
// way Zotero's local API does: Web API v3 JSON records.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace qb::zotero_api {

// Which items a listing gives. Trashed items and other libraries are never listed.
struct ItemQuery {
  std::string item_type;     // only this type; empty: every type
  bool exclude_type = false; // every type but `item_type` ("-attachment")
  int64_t since = 0;         // only versions above it (0: no filter)
  std::vector<std::string> keys;  // only these items ("itemKey"); empty: every item
  bool top_only = false;          // only items without a parent ("items/top")
  int64_t start = 0;
  std::optional<int64_t> limit;
};

struct Listing {
  json::Json records = json::Json::array();
  int64_t total = 0;  // matching records before `start` and `limit`
};

class LibraryView {
 public:
  // Opens "<data_dir>/zotero.sqlite" read-only. `api_base` ("http://host:port/api/") prefixes the
  // records' links.
  static Result<std::unique_ptr<LibraryView>> Open(const std::string& data_dir, std::string api_base);
  ~LibraryView();
  LibraryView(const LibraryView&) = delete;
  LibraryView& operator=(const LibraryView&) = delete;

  Result<Listing> Items(const ItemQuery& query);
  // Live collections (not trashed, not inside a trashed one), by collectionID.
  Result<Listing> Collections(int64_t start, std::optional<int64_t> limit);
  // The file URL of a live attachment's existing file; nothing when the key names no attachment
  // or its file is missing.
  Result<std::optional<std::string>> FileURL(const std::string& key);
  // The server id Zotero 10 keeps in `settings`, or nothing.
  Result<std::optional<std::string>> StoredServerID();

 private:
  struct Db;
  explicit LibraryView(std::unique_ptr<Db> db, std::string data_dir, std::string api_base);
  Result<json::Json> ItemRecord(int64_t item_id, const std::string& key, const std::string& type, int64_t version,
                                const std::string& date_added, const std::string& date_modified);
  // The local file of an attachment row, or "" when it has none that can be resolved.
  std::string AttachmentFile(const std::string& key, int64_t link_mode, const std::string& stored_path) const;

  std::unique_ptr<Db> db_;
  std::string data_dir_;
  std::string api_base_;
  int64_t library_id_ = 0;
};

// "file://" and the path with every byte but [A-Za-z0-9-._~/] percent-escaped, as Zotero writes
// file URLs.
std::string FileURLOf(const std::string& path);

}  // namespace qb::zotero_api
