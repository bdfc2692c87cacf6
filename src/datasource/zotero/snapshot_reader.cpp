#include "datasource/zotero/snapshot_reader.h"

#include <sys/stat.h>

#include <algorithm>

#include "base/files.h"
#include "datasource/zotero/rules.h"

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

Result<bool> TableExists(sqlite::Db& db, std::string_view name) {
  auto stmt = db.Prepare("SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name=?1");
  if (!stmt) return Fail(stmt.error());
  stmt->Bind(name);
  auto row = stmt->Step();
  if (!row) return Fail(row.error());
  return *row && stmt->Int(0) > 0;
}

int64_t FileSize(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return 0;
  return static_cast<int64_t>(st.st_size);
}

}  // namespace

Result<std::unique_ptr<SnapshotReader>> SnapshotReader::Create(sqlite::Db& db, std::string data_dir) {
  std::unique_ptr<SnapshotReader> reader(new SnapshotReader(db, std::move(data_dir)));
  auto library = db.Prepare("SELECT libraryID FROM libraries WHERE type = 'user' ORDER BY libraryID LIMIT 1");
  if (!library) return Fail(library.error());
  auto row = library->Step();
  if (!row) return Fail(row.error());
  if (!*row) return Fail(Error("zotero: snapshot has no user library"));
  reader->library_id_ = library->Int(0);

  auto deleted_items = TableExists(db, "deletedItems");
  if (!deleted_items) return Fail(deleted_items.error());
  auto deleted_collections = TableExists(db, "deletedCollections");
  if (!deleted_collections) return Fail(deleted_collections.error());
  reader->schema_ = SnapshotSchema{*deleted_items, *deleted_collections};

  if (auto r = reader->Prepare(); !r) return Fail(r.error());
  return reader;
}

Result<> SnapshotReader::Prepare() {
  struct Target {
    sqlite::Stmt* stmt;
    std::string sql;
  };
  const Target targets[] = {
      {&fields_, FieldsSql()},
      {&creators_, CreatorsSql()},
      {&tags_, TagsSql()},
      {&collection_ids_, CollectionIdsSql()},
      {&child_attachments_, AttachmentsSql(schema_, true)},
      {&own_attachment_, AttachmentsSql(schema_, false)},
  };
  for (const auto& t : targets) {
    auto stmt = db_.Prepare(t.sql);
    if (!stmt) return Fail(stmt.error());
    *t.stmt = std::move(*stmt);
  }
  return {};
}

Result<> SnapshotReader::LoadRows(const Context& ctx, int64_t since) {
  if (rows_ && rows_since_ == since) return {};
  rows_.reset();
  auto stmt = db_.Prepare(ItemsPageSql(schema_, since > 0));
  if (!stmt) return Fail(Errorf("zotero: snapshot query item failed: %w", stmt.error()));
  stmt->BindInt(1, library_id_);
  if (since > 0) stmt->BindInt(2, since);
  stmt->BindInt(3, -1);  // no limit
  stmt->BindInt(4, 0);
  std::vector<Row> rows;
  for (size_t n = 0;; ++n) {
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

Result<ItemPage> SnapshotReader::Items(const Context& ctx, int64_t since, int start, int limit) {
  if (auto err = ctx.Err()) return Fail(*err);
  if (limit <= 0) limit = 100;
  start = std::max(start, 0);
  if (auto r = LoadRows(ctx, since); !r) return Fail(r.error());

  size_t first = std::min(static_cast<size_t>(start), rows_->size());
  size_t last = std::min(first + static_cast<size_t>(limit), rows_->size());
  ItemPage page;
  page.fetched = static_cast<int>(last - first);
  page.has_more = page.fetched == limit;
  page.items.reserve(last - first);
  for (size_t i = first; i < last; ++i) {
    if (auto err = ctx.Err()) return Fail(*err);
    const Row& row = (*rows_)[i];
    page.next_version = std::max(page.next_version, row.version);
    auto item = Build(row);
    if (!item) return Fail(Errorf("zotero: snapshot read item %s failed: %w", row.key, item.error()));
    if (*item) page.items.push_back(std::move(**item));
  }
  return page;
}

Result<std::vector<Collection>> SnapshotReader::Collections(const Context& ctx) {
  if (auto r = LoadCollections(ctx); !r) return Fail(r.error());
  return *collections_;
}

Result<> SnapshotReader::LoadCollections(const Context& ctx) {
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
  collections_ = std::move(list);
  collection_keys_ = std::move(keys);
  return {};
}

Result<std::optional<Item>> SnapshotReader::Build(const Row& row) {
  ItemType type = ZoteroTypeToCanonical(row.type_name);
  bool is_attachment = row.type_name == "attachment";
  if (type == item_type::kUnsyncable && !is_attachment)
    return Fail(Errorf("zotero: type %s not syncable", row.type_name));

  Item item;
  item.source_key = row.key;
  item.item_type = is_attachment ? ItemType(item_type::kOther) : type;
  item.version = row.version;
  item.fields.emplace(field::kSourceItemType, row.type_name);
  if (auto r = ReadFields(row.item_id, item); !r) return Fail(r.error());

  auto creators = ReadCreators(row.item_id);
  if (!creators) return Fail(creators.error());
  item.creators = std::move(*creators);
  auto tags = ReadTags(row.item_id);
  if (!tags) return Fail(tags.error());
  item.tags = std::move(*tags);
  auto collections = ReadCollectionKeys(row.item_id);
  if (!collections) return Fail(collections.error());
  item.collection_keys = std::move(*collections);

  if (!is_attachment) {
    auto attachments = ReadAttachments(child_attachments_, row.item_id);
    if (!attachments) return Fail(attachments.error());
    item.attachments = std::move(*attachments);
    return item;
  }
  // A parentless attachment is an item of its own, carrying its own file.
  auto own = ReadAttachments(own_attachment_, row.item_id);
  if (!own) return Fail(own.error());
  if (own->empty()) return std::optional<Item>();  // no local file: nothing to sync
  item.attachments.push_back(std::move(own->front()));
  if (item.title.empty()) item.title = item.attachments.front().file_name;
  return item;
}

Result<> SnapshotReader::ReadFields(int64_t item_id, Item& item) {
  ResetOnExit reset(fields_);
  fields_.Bind(item_id);
  // A value stored under the base field's own name wins over one stored under a type's field.
  std::map<std::string, std::string, std::less<>> direct, mapped;
  while (true) {
    auto row = fields_.Step();
    if (!row) return Fail(row.error());
    if (!*row) break;
    std::string name = fields_.Text(0);
    if (fields_.IsNull(1)) direct[name] = fields_.Text(2);
    else mapped[fields_.Text(1)] = fields_.Text(2);
  }
  auto value = [&](std::string_view name) -> std::string {
    if (auto it = direct.find(name); it != direct.end()) return it->second;
    if (auto it = mapped.find(name); it != mapped.end()) return it->second;
    return {};
  };
  item.title = value("title");
  item.abstract = value("abstractNote");
  std::string date = DateFromMultipart(value("date"));
  if (!date.empty()) item.fields.emplace(field::kDate, std::move(date));
  if (std::string url = value("url"); !url.empty()) item.fields.emplace(field::kUrl, std::move(url));
  if (std::string pub = value("publicationTitle"); !pub.empty())
    item.fields.emplace(field::kPublicationTitle, std::move(pub));
  return {};
}

Result<std::vector<Creator>> SnapshotReader::ReadCreators(int64_t item_id) {
  ResetOnExit reset(creators_);
  creators_.Bind(item_id);
  std::vector<Creator> list;
  while (true) {
    auto row = creators_.Step();
    if (!row) return Fail(row.error());
    if (!*row) break;
    std::string first = creators_.Text(1);
    std::string last = creators_.Text(2);
    // Field mode 1 keeps a one-field name (an institution, a name in one piece) in lastName.
    bool single_field = creators_.Int(3) == 1;
    list.push_back(Creator{CreatorName(single_field ? last : std::string(), last, first), creators_.Text(0)});
  }
  return list;
}

Result<std::vector<std::string>> SnapshotReader::ReadTags(int64_t item_id) {
  ResetOnExit reset(tags_);
  tags_.Bind(item_id);
  std::vector<std::string> list;
  while (true) {
    auto row = tags_.Step();
    if (!row) return Fail(row.error());
    if (!*row) break;
    list.push_back(tags_.Text(0));
  }
  return list;
}

Result<std::vector<std::string>> SnapshotReader::ReadCollectionKeys(int64_t item_id) {
  if (auto r = LoadCollections(Context::Background()); !r) return Fail(r.error());
  ResetOnExit reset(collection_ids_);
  collection_ids_.Bind(item_id);
  std::vector<std::string> keys;
  while (true) {
    auto row = collection_ids_.Step();
    if (!row) return Fail(row.error());
    if (!*row) break;
    // Collections in the trash are not collections of the library.
    if (auto it = collection_keys_.find(collection_ids_.Int(0)); it != collection_keys_.end())
      keys.push_back(it->second);
  }
  return keys;
}

Result<std::vector<Attachment>> SnapshotReader::ReadAttachments(sqlite::Stmt& stmt, int64_t item_id) {
  ResetOnExit reset(stmt);
  stmt.Bind(item_id);
  std::vector<Attachment> list;
  while (true) {
    auto row = stmt.Step();
    if (!row) return Fail(row.error());
    if (!*row) break;
    std::string key = stmt.Text(0);
    std::string path = SnapshotPathToLocal(data_dir_, key, stmt.Int(1), stmt.Text(2));
    if (path.empty()) continue;
    Attachment a;
    a.key = std::move(key);
    a.file_name = BaseName(path);
    a.size = FileSize(path);  // 0 when the file is missing; opening it then reports why
    a.content_type = stmt.Text(3);
    a.ref = std::move(path);
    list.push_back(std::move(a));
  }
  return list;
}

}  // namespace qb::datasource::zotero
