/*
 * Serves a library from vectors in memory, with attachment contents in real files below dir_. A
 * test builds it with MakeItem, AddFile and Add; the code under test then reads it through
 * Collections, Items and OpenAttachment, which opens the path AddFile put in the attachment's ref.
 * Items keeps no cursor: each call filters and sorts the current vector again, so a change made
 * between two pages shows in the next one.
 */
#include "fake_session.h"

#include <sys/stat.h>
#include <sys/time.h>

#include <algorithm>
#include <map>

#include "base/files.h"
#include "datasource/stream.h"

namespace qb::syncengine::testing {

Result<std::vector<datasource::Collection>> FakeSession::Collections(const Context& ctx) {
  if (auto done = ctx.Err()) return Fail(*done);
  if (collections_error) return Fail(*collections_error);
  return collections;
}

Result<datasource::ItemPage> FakeSession::Items(const Context& ctx, int64_t since, int start, int limit) {
  if (auto done = ctx.Err()) return Fail(*done);
  // The request is recorded and the hook called before items_error is looked at, so a hook can
  // make one chosen page fail or change the items just before they are read.
  pages.emplace_back(since, start);
  if (on_page) on_page(start);
  if (items_error) return Fail(*items_error);
  if (limit <= 0) limit = 100;
  std::vector<const datasource::Item*> changed;
  for (const auto& item : items) {
    if (since <= 0 || item.version > since) changed.push_back(&item);  // since 0: every item, as the readers do
  }
  // A stable sort keeps items of equal version in insertion order, so consecutive pages neither
  // repeat nor skip an item while the library stays unchanged.
  std::stable_sort(changed.begin(), changed.end(),
                   [](const auto* a, const auto* b) { return a->version < b->version; });
  datasource::ItemPage page;
  for (size_t i = static_cast<size_t>(start); i < changed.size() && page.fetched < limit; ++i) {
    page.items.push_back(*changed[i]);
    page.next_version = std::max(page.next_version, changed[i]->version);
    ++page.fetched;
  }
  // A full page counts as having more. Five items with limit 2 give pages of 2, 2 and 1; four
  // items give 2, 2 and then an empty last page.
  page.has_more = page.fetched == limit;
  return page;
}

Result<datasource::OpenedAttachment> FakeSession::OpenAttachment(const Context& ctx,
                                                                 const datasource::AttachmentRef& ref) {
  if (auto done = ctx.Err()) return Fail(*done);
  // Counts attempts, including those whose file cannot be opened.
  ++opens;
  auto stream = datasource::FileReadStream::Open(ref.path);
  if (!stream) return Fail(stream.error());
  auto size = (*stream)->Size();
  if (!size) return Fail(size.error());
  return datasource::OpenedAttachment{std::move(*stream), *size};
}

datasource::Attachment FakeSession::AddFile(const std::string& key, const std::string& file_name,
                                            const std::string& content) {
  // Each key has its own folder, so two attachments may share a file name. Without a key the
  // folder is named after the file, such as "nokey-a.pdf".
  std::string folder = JoinPath(dir_, "storage", key.empty() ? "nokey-" + file_name : key);
  (void)MakeDirs(folder);
  std::string path = JoinPath(folder, file_name);
  (void)WriteFileAtomic(path, content);
  datasource::Attachment att;
  att.key = key;
  att.file_name = file_name;
  att.ref = path;
  att.size = static_cast<int64_t>(content.size());
  att.content_type = "application/pdf";
  return att;
}

void FakeSession::SetModTime(const datasource::Attachment& att, int64_t mod_time) {
  // Sets access and modification time alike, in whole seconds.
  struct timeval times[2] = {{mod_time, 0}, {mod_time, 0}};
  ::utimes(att.ref.c_str(), times);
}

void FakeSession::RewriteFile(const datasource::Attachment& att, const std::string& content,
                              std::optional<int64_t> mod_time) {
  (void)WriteFileAtomic(att.ref, content);
  // This has to follow the write, which itself gives the file a current modification time.
  if (mod_time) SetModTime(att, *mod_time);
}

datasource::Item& FakeSession::Add(datasource::Item item) {
  // The returned reference points into the vector: a later Add may reallocate it and leave the
  // reference dangling. The pointer from Find has the same limit.
  items.push_back(std::move(item));
  return items.back();
}

datasource::Item* FakeSession::Find(const std::string& key) {
  for (auto& item : items) {
    if (item.source_key == key) return &item;
  }
  return nullptr;
}

datasource::Item MakeItem(const std::string& key, const std::string& title, const std::string& zotero_type,
                          int64_t version, std::vector<std::string> collections, std::vector<std::string> tags,
                          std::vector<datasource::Attachment> attachments) {
  datasource::Item item;
  item.source_key = key;
  // The canonical type the Zotero source gives each type name.
  static const std::map<std::string, std::string> kCanonical = {
      {"book", "book"},         {"bookSection", "book"},       {"thesis", "thesis"},
      {"journalArticle", "journal"}, {"conferencePaper", "conference"}, {"webpage", "webpage"},
      {"note", "unsyncable"},   {"annotation", "unsyncable"},  {"attachment", "unsyncable"}};
  auto canonical = kCanonical.find(zotero_type);
  // Type names outside the table become "other", so "report" does. The name as given is kept in
  // source.itemType, which still tells a bookSection from a book.
  item.item_type = canonical == kCanonical.end() ? "other" : canonical->second;
  item.title = title;
  item.fields["source.itemType"] = zotero_type;
  if (zotero_type == "webpage") item.fields["url"] = "https://example.org/" + key;
  item.tags = std::move(tags);
  item.collection_keys = std::move(collections);
  item.attachments = std::move(attachments);
  item.version = version;
  return item;
}

}  // namespace qb::syncengine::testing
