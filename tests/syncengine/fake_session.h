// A library session in memory whose attachment files are real files in a temporary folder.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "datasource/session.h"

namespace qb::syncengine::testing {

class FakeSession : public datasource::LibrarySession {
 public:
  // Attachment files are written below `dir`.
  explicit FakeSession(std::string dir) : dir_(std::move(dir)) {}

  Result<> Close() override { return {}; }
  Result<std::vector<datasource::Collection>> Collections(const Context& ctx) override;
  std::string Instance() const override { return instance; }
  std::vector<std::string> FormerInstances() const override { return former_instances; }
  std::string_view Channel() const override { return datasource::channel::kSnapshot; }
  // Items whose version is above `since`, ordered by version then insertion.
  Result<datasource::ItemPage> Items(const Context& ctx, int64_t since, int start, int limit) override;
  Result<datasource::OpenedAttachment> OpenAttachment(const Context& ctx, const datasource::AttachmentRef& ref) override;

  // Writes `content` to a file and gives an attachment that refers to it by absolute path.
  datasource::Attachment AddFile(const std::string& key, const std::string& file_name, const std::string& content);
  // Rewrites an attachment's file (its modification time moves to `mod_time` when given).
  void RewriteFile(const datasource::Attachment& att, const std::string& content,
                   std::optional<int64_t> mod_time = std::nullopt);
  void SetModTime(const datasource::Attachment& att, int64_t mod_time);

  datasource::Item& Add(datasource::Item item);
  datasource::Item* Find(const std::string& key);

  std::string instance = "snapshot-0123456789abcdef";
  std::vector<std::string> former_instances;
  std::vector<datasource::Collection> collections;
  std::vector<datasource::Item> items;
  std::optional<Error> items_error;
  std::optional<Error> collections_error;
  // Called before each page is answered, with the page's start.
  std::function<void(int start)> on_page;

  // (since, start) of every page asked for.
  std::vector<std::pair<int64_t, int>> pages;
  int opens = 0;

 private:
  std::string dir_;
};

// A canonical item the way the Zotero source makes one. `zotero_type` is the Zotero type name.
datasource::Item MakeItem(const std::string& key, const std::string& title, const std::string& zotero_type,
                          int64_t version, std::vector<std::string> collections = {},
                          std::vector<std::string> tags = {}, std::vector<datasource::Attachment> attachments = {});

}  // namespace qb::syncengine::testing
