// The library scan: the whole local library read once for the preparation page.
#include <algorithm>

#include "appsvc/friendly_error.h"
#include "appsvc/library_rules.h"
#include "appsvc/service_impl.h"
#include "base/files.h"
#include "base/strings.h"
#include "i18n/i18n.h"
#include "mapping/type_table.h"
#include "syncengine/units.h"

namespace qb::appsvc {

using i18n::T;

namespace {

constexpr int kPageSize = 200;
constexpr size_t kInitialRows = 512;

// "snapshot" for an instance of the database-snapshot channel, else "api".
std::string ChannelOf(std::string_view instance) {
  return instance.size() > 8 && HasPrefix(instance, "snapshot-") ? "snapshot" : "api";
}

// Uses the attachments twice: first for the distinct extensions in order of appearance, then for
// the one file that settles the type. The correction must come before ItemSyncable, which is given
// the corrected type code and not the one first read from the table.
ItemBrief Brief(const datasource::Item& item, const mapping::TypeTable& types,
                const std::vector<std::string>& whitelist) {
  ItemBrief b;
  b.Key = item.source_key;
  b.Title = item.title;
  b.Collections = item.collection_keys;
  for (const datasource::Attachment& att : item.attachments) {
    std::string ext = AttachmentExt(att);
    if (!ext.empty() && std::find(b.AttachmentExts.begin(), b.AttachmentExts.end(), ext) == b.AttachmentExts.end()) {
      b.AttachmentExts.push_back(std::move(ext));
    }
  }
  mapping::TypeChoice type = types.FolioType(item);
  if (!item.attachments.empty()) {
    // Corrected by the file a run would upload: the first allowed one, else the first.
    auto allowed = std::find_if(item.attachments.begin(), item.attachments.end(), [&](const auto& att) {
      return syncengine::ExtAllowed(att.file_name, whitelist);
    });
    // With a.txt and b.pdf and only pdf allowed, b.pdf is taken; with neither allowed, a.txt is.
    // The check for an empty list above is what makes front() valid.
    const datasource::Attachment& att = allowed != item.attachments.end() ? *allowed : item.attachments.front();
    type = mapping::CorrectFolioType(type, att.file_name);
  }
  b.TypeCode = type.code;
  b.TypeFallback = type.fallback;
  auto url = item.fields.find(datasource::field::kUrl);
  Syncability sync = ItemSyncable(type.code, item.attachments, url == item.fields.end() ? "" : url->second, whitelist);
  b.Syncable = sync.syncable;
  b.UnsyncReason = std::move(sync.reason);
  b.UnsyncExt = std::move(sync.ext);
  b.Creators = CreatorLine(item.creators);
  auto date = item.fields.find(datasource::field::kDate);
  b.Year = YearOf(date == item.fields.end() ? "" : date->second);
  return b;
}

}  // namespace

// The view is built page by page without the lock, and the published state is touched once, after
// the last page, so a slow library does not hold up Snapshot.
Result<std::shared_ptr<const LibraryView>> Service::Scan(const Context& caller) {
  Impl& s = *impl_;
  // Held to the end of the scan, so that Shutdown can wait for it; the session calls use the
  // context of the pass, not the caller's.
  auto pass = s.lifetime.Enter(caller);
  if (!pass) return Fail(ErrShutDown());
  const Context& ctx = pass->ctx();
  auto source = s.Descriptor();
  if (!source) return Fail(source.error());
  auto session = s.OpenSession(ctx);
  if (!session) return Fail(WithUserPrefix(T("打开数据源失败："), session.error()));
  // Closes the session on each way out, the early returns below included. It is declared after
  // session and so runs while the session still exists.
  struct Closer {
    datasource::LibrarySession& session;
    ~Closer() { (void)session.Close(); }
  } closer{**session};

  auto loaded = mapping::LoadTypeTableForSource(JoinPath(s.data_dir, "configs"), (*source)->id);
  if (loaded.notice) s.Log().Warn("mapping table fallback to built-in", {{"error", *loaded.notice}});

  auto collections = (*session)->Collections(ctx);
  if (!collections) return Fail(WithUserPrefix(T("读取集合失败："), collections.error()));

  std::vector<std::string> whitelist;
  for (const std::string& ext : s.Refs().cfg->Sync.AttachmentExtensions) {
    whitelist.push_back(ToLowerASCII(TrimSpace(ext)));
  }

  auto view = std::make_shared<LibraryView>();
  view->Items.reserve(kInitialRows);
  std::map<std::string, int64_t> counts;
  for (int offset = 0;;) {
    auto page = (*session)->Items(ctx, 0, offset, kPageSize);
    if (!page) return Fail(WithUserPrefix(T("读取条目失败："), page.error()));
    for (const datasource::Item& item : page->items) {
      if (item.item_type == datasource::item_type::kUnsyncable) continue;
      view->Assignments[item.source_key] = item.collection_keys;
      view->Items.push_back(Brief(item, loaded.table, whitelist));
      if (item.collection_keys.empty()) ++counts[""];
      // An item in two collections adds one to each but only one to TotalItems, so the collection
      // counts may sum to more than the total.
      for (const std::string& key : item.collection_keys) ++counts[key];
      ++view->TotalItems;
    }
    // The offset moves by what the source fetched, as it may give fewer items: 200 fetched and 180
    // given moves it by 200. A step of 0 ends the loop even when more is announced, or the same
    // page would be asked for without end.
    const int step = page->fetched != 0 ? page->fetched : static_cast<int>(page->items.size());
    if (!page->has_more || step == 0) break;
    offset += step;
  }

  view->Instance = (*session)->Instance();
  view->Channel = ChannelOf(view->Instance);
  view->ScannedAt = s.Now();
  for (const datasource::Collection& c : *collections) {
    auto count = counts.find(c.key);
    // The count covers items that name this collection themselves; those of its child collections
    // are not added in.
    view->Collections.push_back(CollectionView{c.key, c.name, c.parent_key, count == counts.end() ? 0 : count->second});
  }

  std::shared_ptr<const LibraryView> result = view;
  {
    // The view and its figures change under one lock, so whoever holds it finds both from the same
    // scan.
    std::unique_lock lock(s.mu);
    s.lib = result;
    s.st.Env.Channel = result->Channel;
    s.st.Env.Items = result->TotalItems;
    s.st.Env.Collections = static_cast<int64_t>(result->Collections.size());
    s.st.Env.CheckedAt = s.Now();
  }
  s.Log().Info("library scanned", {{"items", result->TotalItems},
                                   {"collections", result->Collections.size()},
                                   {"channel", result->Channel}});
  return result;
}

}  // namespace qb::appsvc
