/*
 * Turns rows of a copied Zotero database into item pages and collections. Create picks the user
 * library, notes which trash tables exist and prepares the detail statements that later pages
 * share. Items then loads the row list and the collections, cuts a page out of the list in memory,
 * has ReadPage fill a draft per row, and lets Finish turn each draft into an item or drop it. The
 * row list is cached for one `since` value and the collections for the reader's life, which works
 * because the copy does not change while it is read. The prepared statements must be gone before
 * the connection closes.
 */
#include "datasource/zotero/snapshot_reader.h"

#include <algorithm>
#include <functional>

#include "base/files.h"
#include "datasource/zotero/local_attachment.h"
#include "datasource/zotero/rules.h"
#include "logging/logger.h"

namespace qb::datasource::zotero {
namespace {

// Rewinds a shared statement when a read ends, however it ends.
class ResetOnExit {
 public:
  explicit ResetOnExit(sqlite::Stmt& stmt) : stmt_(stmt) {}
  ~ResetOnExit() { stmt_.Reset(); }
  ResetOnExit(const ResetOnExit&) = delete;
  ResetOnExit& operator=(const ResetOnExit&) = delete;

 private:
  sqlite::Stmt& stmt_;
};

// COUNT(*) yields a row even when nothing matches, so a missing table comes back as false and an
// error means that the query itself failed.
Result<bool> TableExists(sqlite::Db& db, std::string_view name) {
  auto stmt = db.Prepare("SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name=?1");
  if (!stmt) return Fail(stmt.error());
  stmt->Bind(name);
  auto row = stmt->Step();
  if (!row) return Fail(row.error());
  return *row && stmt->Int(0) > 0;
}

}  // namespace

Result<std::unique_ptr<SnapshotReader>> SnapshotReader::Create(sqlite::Db& db, std::string data_dir) {
  std::unique_ptr<SnapshotReader> reader(new SnapshotReader(db, std::move(data_dir)));
  auto library = db.Prepare("SELECT libraryID FROM libraries WHERE type = 'user' ORDER BY libraryID LIMIT 1");
  if (!library) return Fail(library.error());
  auto row = library->Step();
  if (!row) return Fail(row.error());
  // Prepare and Step both succeed on an empty result, so a database with no user library needs its
  // own error here.
  if (!*row) return Fail(Error("zotero: snapshot has no user library"));
  reader->library_id_ = library->Int(0);

  auto deleted_items = TableExists(db, "deletedItems");
  if (!deleted_items) return Fail(deleted_items.error());
  auto deleted_collections = TableExists(db, "deletedCollections");
  if (!deleted_collections) return Fail(deleted_collections.error());
  // Must be set before Prepare, which builds the attachment statement from it; LoadRows and
  // LoadCollections build theirs from it later.
  reader->schema_ = SnapshotSchema{*deleted_items, *deleted_collections};

  if (auto r = reader->Prepare(); !r) return Fail(r.error());
  return reader;
}

// Compiles the per-page detail statements once. A statement that does not compile fails Create, so
// no reader is handed out with only some of them ready.
Result<> SnapshotReader::Prepare() {
  struct Target {
    sqlite::Stmt* stmt;
    std::string sql;
  };
  const Target targets[] = {
      {&fields_, PageFieldsSql()},
      {&creators_, PageCreatorsSql()},
      {&tags_, PageTagsSql()},
      {&collection_ids_, PageCollectionIdsSql()},
      {&attachments_, PageAttachmentsSql(schema_)},
  };
  for (const auto& t : targets) {
    auto stmt = db_.Prepare(t.sql);
    if (!stmt) return Fail(stmt.error());
    *t.stmt = std::move(*stmt);
  }
  return {};
}

// Reads the whole list of matching rows in one pass, so that later pages are slices of it rather
// than new queries. Asking with another `since` replaces the list.
Result<> SnapshotReader::LoadRows(const Context& ctx, int64_t since) {
  if (rows_ && rows_since_ == since) return {};
  // Dropped before the query runs: if the read fails or is cancelled, no list is left that could
  // pass for the answer to this `since`, and the next call reads again.
  rows_.reset();
  auto stmt = db_.Prepare(ItemsPageSql(schema_, since > 0));
  if (!stmt) return Fail(Errorf("zotero: snapshot query item failed: %w", stmt.error()));
  stmt->BindInt(1, library_id_);
  // Parameter 2 is bound only when ItemsPageSql was asked for the `since` form; the limit and
  // offset keep numbers 3 and 4 in both forms.
  if (since > 0) stmt->BindInt(2, since);
  stmt->BindInt(3, -1);  // no limit
  stmt->BindInt(4, 0);
  std::vector<Row> rows;
  for (size_t n = 0;; ++n) {
    // Looks for cancellation at rows 0, 4096, 8192 and so on, so a large library can be
    // interrupted without a check on every row.
    if (n % 4096 == 0)
      if (auto err = ctx.Err()) return Fail(*err);
    auto row = stmt->Step();
    if (!row) return Fail(Errorf("zotero: snapshot scan item failed: %w", row.error()));
    if (!*row) break;
    rows.push_back(Row{stmt->Int(0), stmt->Text(1), stmt->Text(2), stmt->Int(3)});
  }
  rows_ = std::move(rows);
  rows_since_ = since;
  return {};
}

// `start` and `limit` count rows of the cached list, not items returned: Finish may drop rows, so
// page.items can be shorter than page.fetched.
Result<ItemPage> SnapshotReader::Items(const Context& ctx, int64_t since, int start, int limit) {
  if (auto err = ctx.Err()) return Fail(*err);
  if (limit <= 0) limit = 100;
  start = std::max(start, 0);
  if (auto r = LoadRows(ctx, since); !r) return Fail(r.error());
  // Has to come before ReadPage, which translates collection ids through the map filled here.
  if (auto r = LoadCollections(ctx); !r) return Fail(r.error());

  // Both ends are clamped to the list. With 230 rows and limit 100, start 200 gives rows 200 to
  // 229, and start 250 gives an empty page.
  size_t first = std::min(static_cast<size_t>(start), rows_->size());
  size_t last = std::min(first + static_cast<size_t>(limit), rows_->size());
  std::span<const Row> rows(rows_->data() + first, last - first);
  ItemPage page;
  page.fetched = static_cast<int>(rows.size());
  // A full page counts as having more, even when it ends the list: with 200 rows and limit 100,
  // the page at 100 still says so and the one at 200 comes back empty with false.
  page.has_more = page.fetched == limit;
  // Taken over the rows rather than the finished items, so rows that Finish drops also move the
  // version forward.
  for (const Row& row : rows) page.next_version = std::max(page.next_version, row.version);
  page.items.reserve(rows.size());
  for (Draft& draft : ReadPage(rows)) {
    if (auto item = Finish(draft)) page.items.push_back(std::move(*item));
  }
  // A read that reached the end has used the database pages it needs; the memory they take
  // goes back for the rest of the run, which keeps the items.
  if (!page.has_more) (void)db_.Exec("PRAGMA shrink_memory");
  return page;
}

// Tries each kind of detail for the whole page at once, five statement runs in all. Only if one
// fails does it go item by item, which for 100 items means 500 runs. The drafts point into `rows`,
// so the cached list must outlive them.
std::vector<SnapshotReader::Draft> SnapshotReader::ReadPage(std::span<const Row> rows) {
  auto fresh = [&rows]() {
    std::vector<Draft> drafts(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) drafts[i].row = &rows[i];
    return drafts;
  };
  constexpr Detail kDetails[] = {Detail::kFields, Detail::kCreators, Detail::kTags, Detail::kCollections,
                                 Detail::kAttachments};
  std::vector<Draft> drafts = fresh();
  bool together = true;
  for (Detail kind : kDetails) {
    if (!ReadDetail(kind, drafts)) {
      together = false;
      break;
    }
  }
  if (together) return drafts;

  // One item's broken rows must not cost the others theirs: read item by item, so that only
  // the items whose own rows fail are marked.
  drafts = fresh();
  for (Draft& draft : drafts) {
    for (Detail kind : kDetails) {
      auto r = ReadDetail(kind, std::span<Draft>(&draft, 1));
      // The first error is the one kept, but the remaining kinds are still read, so the item
      // carries whatever could be had.
      if (!r && draft.item.read_error.empty())
        draft.item.read_error = Errorf("zotero: snapshot read item %s failed: %w", draft.row->key, r.error()).Text();
    }
    // insert reports whether the key is new, so an item that fails on repeated reads is logged
    // once per reader.
    if (!draft.item.read_error.empty() && warned_unreadable_items_.insert(draft.row->key).second)
      logging::Warn("zotero: snapshot read item failed", {{"itemKey", draft.row->key}, {"error", draft.item.read_error}});
  }
  return drafts;
}

// Runs one shared statement for all the given drafts and hands each result row to its owner. On an
// error, the drafts keep what was added before it; ReadPage relies on starting afresh.
Result<> SnapshotReader::ReadDetail(Detail kind, std::span<Draft> drafts) {
  sqlite::Stmt* stmt = nullptr;
  std::function<void(Draft&, const sqlite::Stmt&)> take;
  switch (kind) {
    case Detail::kFields:
      stmt = &fields_;
      take = [](Draft& d, const sqlite::Stmt& s) {
        // Column 2 names the base field, if there is one. A null there files the value under its
        // own name; a type's field with base "title" goes to base_fields["title"], where Finish
        // looks second.
        if (s.IsNull(2)) d.fields[s.Text(1)] = s.Text(3);
        else d.base_fields[s.Text(2)] = s.Text(3);
      };
      break;
    case Detail::kCreators:
      stmt = &creators_;
      take = [](Draft& d, const sqlite::Stmt& s) {
        std::string first = s.Text(2);
        std::string last = s.Text(3);
        // Field mode 1 keeps a one-field name (an institution, a name in one piece) in lastName.
        bool single_field = s.Int(4) == 1;
        d.item.creators.push_back(Creator{CreatorName(single_field ? last : std::string(), last, first), s.Text(1)});
      };
      break;
    case Detail::kTags:
      stmt = &tags_;
      take = [](Draft& d, const sqlite::Stmt& s) { d.item.tags.push_back(s.Text(1)); };
      break;
    case Detail::kCollections:
      stmt = &collection_ids_;
      take = [this](Draft& d, const sqlite::Stmt& s) {
        // Collections in the trash are not collections of the library.
        if (auto it = collection_keys_.find(s.Int(1)); it != collection_keys_.end())
          d.item.collection_keys.push_back(it->second);
      };
      break;
    case Detail::kAttachments:
      stmt = &attachments_;
      take = [this](Draft& d, const sqlite::Stmt& s) {
        if (auto a = AttachmentOf(d, s)) d.item.attachments.push_back(std::move(*a));
      };
      break;
  }

  // The ids travel as one JSON array in a single text parameter, such as "[12,15]", so the same
  // prepared statement serves a page of any size. Column 0 of each result row is the item id that
  // leads back to the draft.
  std::map<int64_t, Draft*> by_id;
  std::string ids = "[";
  for (Draft& d : drafts) {
    if (ids.size() > 1) ids += ",";
    ids += std::to_string(d.row->item_id);
    by_id.emplace(d.row->item_id, &d);
  }
  ids += "]";
  // Placed before the bind and the steps so that the error return rewinds the statement too; it is
  // used again for the next page or item.
  ResetOnExit reset(*stmt);
  stmt->BindText(1, ids);
  while (true) {
    auto row = stmt->Step();
    if (!row) return Fail(row.error());
    if (!*row) return {};
    if (auto it = by_id.find(stmt->Int(0)); it != by_id.end()) take(*it->second, *stmt);
  }
}

// Gives nothing when the row leads to no local path or the file is not there; the item itself
// stays, without that attachment.
std::optional<Attachment> SnapshotReader::AttachmentOf(const Draft& owner, const sqlite::Stmt& row) {
  std::string key = row.Text(1);
  std::string path = SnapshotPathToLocal(data_dir_, key, row.Int(2), row.Text(3));
  if (path.empty()) return std::nullopt;
  auto status = ExistingFileStatus(path);
  if (!status) {
    // Warns once per attachment key, since the item-by-item pass or a repeated read can meet the
    // same missing file again.
    if (warned_missing_files_.insert(key).second) WarnMissingAttachment(owner.row->key, key, path);
    return std::nullopt;
  }
  Attachment a;
  a.key = std::move(key);
  a.file_name = BaseName(path);
  a.size = status->size;
  a.mod_time = status->mod_time;
  a.content_type = row.Text(4);
  // Moved last, because the file name above is still taken from `path`.
  a.ref = std::move(path);
  return a;
}

// Moves the item out of the draft, so it can be called only once for each draft.
std::optional<Item> SnapshotReader::Finish(Draft& draft) {
  const Row& row = *draft.row;
  bool is_attachment = row.type_name == "attachment";
  ItemType type = ZoteroTypeToCanonical(row.type_name);
  // The page statement gives no notes or annotations; a row of such a type is not an item.
  if (type == item_type::kUnsyncable && !is_attachment) return std::nullopt;

  Item& item = draft.item;
  item.source_key = row.key;
  item.item_type = is_attachment ? ItemType(item_type::kOther) : type;
  item.version = row.version;
  item.fields.emplace(field::kSourceItemType, row.type_name);
  // A value stored under the base field's own name wins over one stored under a type's field.
  auto value = [&](std::string_view name) -> std::string {
    // For "title", a value in draft.fields is returned even if base_fields has one as well; with
    // neither, the result is empty and the optional fields below are left out.
    if (auto it = draft.fields.find(name); it != draft.fields.end()) return it->second;
    if (auto it = draft.base_fields.find(name); it != draft.base_fields.end()) return it->second;
    return {};
  };
  item.title = value("title");
  item.abstract = value("abstractNote");
  std::string date = DateFromMultipart(value("date"));
  if (!date.empty()) item.fields.emplace(field::kDate, std::move(date));
  if (std::string url = value("url"); !url.empty()) item.fields.emplace(field::kUrl, std::move(url));
  if (std::string pub = value("publicationTitle"); !pub.empty())
    item.fields.emplace(field::kPublicationTitle, std::move(pub));

  if (is_attachment) {
    // A parentless attachment is an item of its own, carrying its own file.
    if (item.attachments.empty() && item.read_error.empty()) return std::nullopt;  // no file: nothing to sync
    // Keeps at most one file. The list can be empty here only when read_error is set, and such an
    // item is still returned so that its error reaches the caller.
    item.attachments.resize(std::min<size_t>(item.attachments.size(), 1));
    if (item.title.empty() && !item.attachments.empty()) item.title = item.attachments.front().file_name;
  }
  return std::move(item);
}

Result<std::vector<Collection>> SnapshotReader::Collections(const Context& ctx) {
  if (auto r = LoadCollections(ctx); !r) return Fail(r.error());
  return *collections_;
}

Result<> SnapshotReader::LoadCollections(const Context& ctx) {
  // A library without collections also counts as loaded: the stored list is then empty but
  // present, so it is not queried again.
  if (collections_) return {};
  if (auto err = ctx.Err()) return Fail(*err);
  auto stmt = db_.Prepare(LiveCollectionsSql(schema_));
  if (!stmt) return Fail(Errorf("zotero: snapshot query directory failed: %w", stmt.error()));
  stmt->Bind(library_id_);
  std::vector<Collection> list;
  std::map<int64_t, std::string> keys;
  while (true) {
    auto row = stmt->Step();
    if (!row) return Fail(Errorf("zotero: snapshot scan directory failed: %w", row.error()));
    if (!*row) break;
    Collection c;
    c.key = stmt->Text(1);
    c.name = stmt->Text(2);
    c.parent_key = stmt->Text(3);
    keys.emplace(stmt->Int(0), c.key);
    list.push_back(std::move(c));
  }
  // Both members are set only after the last row, so a filled collections_ also means a complete
  // key map, and a failed read leaves neither changed.
  collections_ = std::move(list);
  collection_keys_ = std::move(keys);
  return {};
}

}  // namespace qb::datasource::zotero
