// The local-API channel of the Zotero source: a library session reading live data from a running
// Zotero through its local HTTP API. Every request is a GET; nothing is retried or logged.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "datasource/session.h"
#include "datasource/zotero/api_client.h"
#include "datasource/zotero/api_records.h"
#include "datasource/zotero/library_identity.h"

namespace qb::datasource::zotero {

class ApiLibrary final : public LibrarySession {
 public:
  // Takes a client made by a successful probe. `data_dir` is the data directory the caller
  // expects Zotero to serve (empty when unknown): records stored under its folder identities
  // belong to this library (see IdentifyLibrary).
  explicit ApiLibrary(std::unique_ptr<ApiClient> client, std::string data_dir = "");

  // Holds nothing to release.
  Result<> Close() override;
  // Pages of 100 collections until a page holds fewer; errors of the requests unchanged.
  Result<std::vector<Collection>> Collections(const Context& ctx) override;
  // Zotero's server id.
  std::string Instance() const override;
  std::vector<std::string> FormerInstances() const override;
  std::string_view Channel() const override { return channel::kApi; }
  // One page of Zotero's items except attachments (`since`, `start` and `limit` are applied by
  // Zotero, in its order); notes and annotations count in `fetched` and `next_version` but are
  // not items. Each item carries its attachments from an index of every attachment of the
  // library, built by the first call (200 records a request) and kept for the session's life;
  // an attachment whose file Zotero reports missing is left out, with one warning.
  // An item's version is the highest of its own and its child attachments' versions (a file
  // added to an item never raises the item's own version), and so is what the page's
  // `next_version` counts.
  // When `since` is above 0, the page with `start` 0 also carries, after the regular items,
  // what Zotero's "since" cannot find: the items whose own version is not above `since` but
  // one of whose child attachments' is, or one of whose child attachments Zotero has not
  // synced yet (version 0), asked of Zotero by key (50 keys a request); and the top-level
  // items Zotero has not synced yet (version 0), from a listing of every top-level item (100
  // a request). The page with `start` 0 then carries the parentless attachments of a version
  // above `since`, or of version 0. Errors: "zotero: bulk fetch attachments failed: %w", and
  // those of ApiClient::GetJSON.
  Result<ItemPage> Items(const Context& ctx, int64_t since, int start, int limit) override;
  // Opens `ref.path`; without one, asks Zotero where the file of `ref.key` lies. Errors:
  // "zotero: attachment %s no available local path" (no request is made), those of
  // ApiClient::ItemFileLocation, "zotero: open attachment failed: %w",
  // "zotero: attachment stat failed: %w".
  Result<OpenedAttachment> OpenAttachment(const Context& ctx, const AttachmentRef& ref) override;

 private:
  Result<> LoadAttachments(const Context& ctx);
  // `own` raised to the highest version among the child attachments of `key`.
  int64_t VersionWithChildren(std::string_view key, int64_t own) const;
  // The record as an item with its attachments and its version raised by theirs; fails for
  // what ApiToCanonical refuses.
  Result<Item> ToItem(const ApiItem& record) const;
  // The items whose own version is at most `since` and that have a child attachment of a higher
  // version or not synced yet, with their attachments.
  Result<std::vector<Item>> ItemsWithNewerAttachments(const Context& ctx, int64_t since);
  // The top-level items of version 0, which Zotero has not synced yet.
  Result<std::vector<Item>> UnsyncedItems(const Context& ctx);

  std::unique_ptr<ApiClient> client_;
  LibraryIdentity identity_;
  // Parent item key -> its attachments, ordered by the date they were added, then key.
  std::map<std::string, std::vector<Attachment>, std::less<>> att_map_;
  // Parent item key -> the highest version among its attachments, those without a usable file
  // included.
  std::map<std::string, int64_t, std::less<>> child_versions_;
  // Parent item keys with a child attachment Zotero has not synced yet.
  std::set<std::string, std::less<>> unsynced_children_;
  bool att_loaded_ = false;
  std::vector<Item> standalone_;  // parentless attachments made items, in the order loaded
};

}  // namespace qb::datasource::zotero
