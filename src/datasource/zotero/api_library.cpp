/*
 * Reads a running Zotero's library over its local HTTP API and turns the answers into collections,
 * items and opened files. The first Items call has LoadAttachments build an index of attachments;
 * ToItem and VersionWithChildren then consult that index, so it has to be loaded before either
 * runs. When a read starts from an earlier version, its first page is topped up by
 * ItemsWithNewerAttachments and UnsyncedItems, then by parentless attachments. OpenAttachment does
 * not use the index and works from the reference it is given.
 */
#include "datasource/zotero/api_library.h"

#include <algorithm>
#include <tuple>

#include "datasource/zotero/api_records.h"
#include "datasource/zotero/local_attachment.h"
#include "http/url.h"

namespace qb::datasource::zotero {
namespace {

constexpr int kCollectionPage = 100;
constexpr int kAttachmentPage = 200;
// Zotero gives at most 100 records of a listing in one answer.
constexpr int kListingPage = 100;
// Stands in for a limit of zero or less in Items.
constexpr int kDefaultItemPage = 100;
// Zotero takes at most this many keys in one "itemKey" parameter.
constexpr size_t kKeysPerRequest = 50;

// An attachment with what orders it among its siblings.
struct IndexedAttachment {
  // Needed only for sorting: LoadAttachments drops it when it moves the attachments into att_map_.
  std::string date_added;
  Attachment attachment;
};

// The records are filled from inside the callback, and only once the whole page has decoded; one
// malformed record therefore fails the request instead of giving a shorter page, which callers
// would take for the last one.
Result<std::vector<ApiItem>> FetchItems(ApiClient& client, const Context& ctx, const std::string& path) {
  std::vector<ApiItem> records;
  auto r = client.GetJSON(ctx, path, [&](const json::Json& page) -> Result<> {
    auto decoded = DecodeItems(page);
    if (!decoded) return Fail(decoded.error());
    records = std::move(*decoded);
    return {};
  });
  if (!r) return Fail(r.error());
  return records;
}

// How the file of an attachment record is named where Zotero keeps it: the linked path, else
// the stored file's name in Zotero's notation.
std::string ZoteroFilePath(const ApiItem& record) {
  if (!record.path.empty()) return record.path;
  return record.filename.empty() ? std::string() : "storage:" + record.filename;
}

}  // namespace

// The server id is read through client_, not through the parameter, which has been moved from by
// then. This relies on client_ being declared before identity_ in the class, as members are
// initialised in that order. The client must not be null.
ApiLibrary::ApiLibrary(std::unique_ptr<ApiClient> client, std::string data_dir)
    : client_(std::move(client)), identity_(IdentifyLibrary(client_->server_id(), data_dir)) {}

Result<> ApiLibrary::Close() { return {}; }

std::string ApiLibrary::Instance() const { return identity_.instance; }

std::vector<std::string> ApiLibrary::FormerInstances() const { return identity_.former; }

// A full page always leads to another request: 250 collections take three (start 0, 100, 200), and
// exactly 200 also take three, the last one giving an empty page.
Result<std::vector<Collection>> ApiLibrary::Collections(const Context& ctx) {
  std::vector<Collection> all;
  for (int start = 0;; start += kCollectionPage) {
    if (auto err = ctx.Err()) return Fail(*err);
    std::vector<Collection> page;
    auto r = client_->GetJSON(ctx, Sprintf("users/0/collections?format=json&limit=%d&start=%d", kCollectionPage, start),
                              [&](const json::Json& answer) -> Result<> {
                                auto decoded = DecodeCollections(answer);
                                if (!decoded) return Fail(decoded.error());
                                page = std::move(*decoded);
                                return {};
                              });
    if (!r) return Fail(r.error());
    size_t got = page.size();
    for (auto& c : page) all.push_back(std::move(c));
    if (got < static_cast<size_t>(kCollectionPage)) return all;
  }
}

// Everything is gathered in local variables and stored only after the last request has succeeded.
// A failed or cancelled load thus leaves the members untouched, and the next Items call starts
// again from the first page.
Result<> ApiLibrary::LoadAttachments(const Context& ctx) {
  if (att_loaded_) return {};
  std::map<std::string, std::vector<IndexedAttachment>, std::less<>> index;
  std::map<std::string, int64_t, std::less<>> child_versions;
  std::set<std::string, std::less<>> unsynced_children;
  std::vector<Item> standalone;
  for (int start = 0;; start += kAttachmentPage) {
    if (auto err = ctx.Err()) return Fail(Errorf("zotero: bulk fetch attachments failed: %w", *err));
    auto records = FetchItems(
        *client_, ctx, Sprintf("users/0/items?itemType=attachment&format=json&start=%d&limit=%d", start, kAttachmentPage));
    if (!records) return Fail(Errorf("zotero: bulk fetch attachments failed: %w", records.error()));
    for (const ApiItem& record : *records) {
      // The warning names the parent item, or the attachment itself when it has no parent.
      const std::string& owner = record.parent_item.empty() ? record.key : record.parent_item;
      if (record.enclosure_no_file) WarnMissingAttachment(owner, record.key, ZoteroFilePath(record));
      if (!record.parent_item.empty()) {
        // Done before the record is converted, so an attachment that is refused below still raises
        // its parent's version. The lookup also creates an entry of 0 for a parent whose
        // attachments are all unsynced; ItemsWithNewerAttachments walks this map and would
        // otherwise miss that parent.
        int64_t& newest = child_versions[record.parent_item];
        newest = std::max(newest, record.version);
        if (record.version == 0) unsynced_children.insert(record.parent_item);
        if (auto a = AttachmentToCanonical(record)) index[record.parent_item].push_back({record.date_added, std::move(*a)});
      } else if (auto item = StandaloneAttachmentToCanonical(record)) {
        standalone.push_back(std::move(*item));
      }
    }
    if (records->size() < static_cast<size_t>(kAttachmentPage)) break;
  }
  // The same order as the snapshot channel gives, whatever order Zotero lists them in.
  for (auto& [parent, list] : index) {
    // Dates are compared as text, and the key settles equal dates.
    std::stable_sort(list.begin(), list.end(), [](const IndexedAttachment& a, const IndexedAttachment& b) {
      return std::tie(a.date_added, a.attachment.key) < std::tie(b.date_added, b.attachment.key);
    });
    std::vector<Attachment>& out = att_map_[parent];
    for (auto& entry : list) out.push_back(std::move(entry.attachment));
  }
  child_versions_ = std::move(child_versions);
  unsynced_children_ = std::move(unsynced_children);
  standalone_ = std::move(standalone);
  att_loaded_ = true;
  return {};
}

Result<ItemPage> ApiLibrary::Items(const Context& ctx, int64_t since, int start, int limit) {
  if (auto err = ctx.Err()) return Fail(*err);
  // Must come first: the versions and attachments of the records below are taken from the index it
  // builds.
  if (auto r = LoadAttachments(ctx); !r) return Fail(r.error());
  if (limit <= 0) limit = kDefaultItemPage;
  start = std::max(start, 0);
  auto records = FetchItems(
      *client_, ctx,
      Sprintf("users/0/items?itemType=-attachment&format=json&since=%d&start=%d&limit=%d", since, start, limit));
  if (!records) return Fail(records.error());

  ItemPage page;
  page.fetched = static_cast<int>(records->size());
  // Judged by the records received, not by the items kept, so skipped notes and added items do not
  // disturb paging. A last page that happens to be full also reports more, and the page after it
  // is then empty.
  page.has_more = page.fetched == limit;
  for (const ApiItem& record : *records) {
    page.next_version = std::max(page.next_version, VersionWithChildren(record.key, record.version));
    auto item = ToItem(record);
    if (!item) continue;  // notes and annotations
    page.items.push_back(std::move(*item));
  }
  if (start == 0) {
    std::set<std::string, std::less<>> listed;
    for (const Item& item : page.items) listed.insert(item.source_key);
    // Skips an item already on the page. The same one can come from both queries below, for
    // instance an unsynced item with an unsynced attachment.
    auto add = [&](Item item) {
      if (!listed.insert(item.source_key).second) return;
      page.next_version = std::max(page.next_version, item.version);
      page.items.push_back(std::move(item));
    };
    if (since > 0) {
      auto with_files = ItemsWithNewerAttachments(ctx, since);
      if (!with_files) return Fail(with_files.error());
      for (Item& item : *with_files) add(std::move(item));
      auto unsynced = UnsyncedItems(ctx);
      if (!unsynced) return Fail(unsynced.error());
      for (Item& item : *unsynced) add(std::move(item));
    }
    for (const Item& item : standalone_) {
      // The second test is needed even when `since` is 0, because 0 is not above 0. The item is
      // copied, which keeps standalone_ whole for later calls.
      if (item.version > since || item.version == 0) add(item);
    }
  }
  return page;
}

// An item of version 12 whose newest attachment has version 40 counts as 40; one without
// attachments keeps its own.
int64_t ApiLibrary::VersionWithChildren(std::string_view key, int64_t own) const {
  auto it = child_versions_.find(key);
  return it == child_versions_.end() ? own : std::max(own, it->second);
}

Result<Item> ApiLibrary::ToItem(const ApiItem& record) const {
  auto item = ApiToCanonical(record);
  if (!item) return Fail(item.error());
  // Replaces the record's own version, which ApiToCanonical has just set.
  item->version = VersionWithChildren(record.key, record.version);
  if (auto it = att_map_.find(item->source_key); it != att_map_.end()) item->attachments = it->second;
  return item;
}

Result<std::vector<Item>> ApiLibrary::ItemsWithNewerAttachments(const Context& ctx, int64_t since) {
  // Zotero's "since" looks at an item's own version only, so these never come in its listing.
  std::vector<std::string> keys;
  for (const auto& [parent, newest] : child_versions_)
    if (newest > since || unsynced_children_.contains(parent)) keys.push_back(parent);
  std::vector<Item> items;
  // 120 keys go out as requests of 50, 50 and 20.
  for (size_t first = 0; first < keys.size(); first += kKeysPerRequest) {
    if (auto err = ctx.Err()) return Fail(*err);
    size_t last = std::min(first + kKeysPerRequest, keys.size());
    std::string list;
    // Each key is escaped by itself, so the commas between them remain separators.
    for (size_t k = first; k < last; ++k) list += (k == first ? "" : ",") + http::QueryEscape(keys[k]);
    // Without a limit Zotero would give only its default number of records.
    auto records = FetchItems(*client_, ctx,
                              Sprintf("users/0/items?itemKey=%s&format=json&limit=%d", list, static_cast<int>(last - first)));
    if (!records) return Fail(records.error());
    for (const ApiItem& record : *records) {
      // An item changed itself since `since` comes in the listing, with its files.
      if (record.version > since) continue;
      // Records that cannot become items are passed over without an error.
      if (auto item = ToItem(record)) items.push_back(std::move(*item));
    }
  }
  return items;
}

Result<std::vector<Item>> ApiLibrary::UnsyncedItems(const Context& ctx) {
  // Zotero's "since" compares versions, and an item never synced keeps version 0 whatever
  // happens to it, so only the whole listing shows it.
  std::vector<Item> items;
  for (int start = 0;; start += kListingPage) {
    if (auto err = ctx.Err()) return Fail(*err);
    auto records = FetchItems(
        *client_, ctx, Sprintf("users/0/items/top?itemType=-attachment&format=json&start=%d&limit=%d", start, kListingPage));
    if (!records) return Fail(records.error());
    for (const ApiItem& record : *records) {
      // Synced items are dropped here, after the transfer; only those of version 0 are converted.
      if (record.version != 0) continue;
      if (auto item = ToItem(record)) items.push_back(std::move(*item));
    }
    if (records->size() < static_cast<size_t>(kListingPage)) return items;
  }
}

Result<OpenedAttachment> ApiLibrary::OpenAttachment(const Context& ctx, const AttachmentRef& ref) {
  if (auto err = ctx.Err()) return Fail(*err);
  std::string path = ref.path;
  // An imported file listed without a usable file link has an empty path, so its location is asked
  // for only now, by key.
  if (path.empty() && !ref.key.empty()) {
    auto located = client_->ItemFileLocation(ctx, ref.key);
    if (!located) return Fail(located.error());
    path = std::move(*located);
  }
  if (path.empty()) return Fail(Errorf("zotero: attachment %s no available local path", ref.key));
  return OpenLocalAttachment(path);
}

}  // namespace qb::datasource::zotero
