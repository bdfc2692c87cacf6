// The local-API channel of the Zotero source: a library session reading live data from a running
// Zotero through its local HTTP API. Every request is a GET; nothing is retried or logged.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "datasource/session.h"
#include "datasource/zotero/api_client.h"

namespace qb::datasource::zotero {

class ApiLibrary final : public LibrarySession {
 public:
  // Takes a client made by a successful probe.
  explicit ApiLibrary(std::unique_ptr<ApiClient> client);

  // Holds nothing to release.
  Result<> Close() override;
  // Pages of 100 collections until a page holds fewer; errors of the requests unchanged.
  Result<std::vector<Collection>> Collections(const Context& ctx) override;
  // Zotero's server id.
  std::string Instance() const override;
  // One page of Zotero's items except attachments (`since`, `start` and `limit` are applied by
  // Zotero, in its order); notes and annotations count in `fetched` and `next_version` but are
  // not items. Each item carries its attachments from an index of every attachment of the
  // library, built by the first call (200 records a request) and kept for the session's life.
  // The page with `start` 0 also carries the parentless attachments of version above `since`,
  // after the regular items. Errors: "zotero: bulk fetch attachments failed: %w", and those of
  // ApiClient::GetJSON.
  Result<ItemPage> Items(const Context& ctx, int64_t since, int start, int limit) override;
  // Opens `ref.path`; without one, asks Zotero where the file of `ref.key` lies. Errors:
  // "zotero: attachment %s no available local path" (no request is made), those of
  // ApiClient::ItemFileLocation, "zotero: open attachment failed: %w",
  // "zotero: attachment stat failed: %w".
  Result<OpenedAttachment> OpenAttachment(const Context& ctx, const AttachmentRef& ref) override;

 private:
  Result<> LoadAttachments(const Context& ctx);

  std::unique_ptr<ApiClient> client_;
  // Parent item key -> its attachments, ordered by the date they were added, then key.
  std::map<std::string, std::vector<Attachment>, std::less<>> att_map_;
  bool att_loaded_ = false;
  std::vector<Item> standalone_;  // parentless attachments made items, in the order loaded
};

}  // namespace qb::datasource::zotero
