/*
 * Connects the engine's two abstract cloud interfaces to the concrete client and uploader by
 * forwarding each call. The factories at the end are the way in, as the adapter classes are local
 * to this file. An adapter holds nothing but a shared pointer, so retries, waiting and error
 * classification are not done at this level.
 */
#include "syncengine/cloud_adapters.h"

namespace qb::syncengine {

namespace {

// Has to override every pure virtual of ServerAPI: with one left out the class stays abstract and
// make_shared in NewServerAPI stops compiling. Errors must be returned as they came, because the
// engine looks for the client's own errors in them.
class ClientAPI final : public ServerAPI {
 public:
  explicit ClientAPI(std::shared_ptr<folioscribe::Client> client) : client_(std::move(client)) {}

  Result<folioscribe::DedupeResult> AttachmentExists(const Context& ctx, std::string_view suffix,
                                                     std::string_view md5) override {
    return client_->AttachmentExists(ctx, suffix, md5);
  }
  Result<folioscribe::Folder> FolderAdd(const Context& ctx, int64_t workspace_id, std::string_view name,
                                        int64_t parent_id) override {
    return client_->FolderAdd(ctx, workspace_id, name, parent_id);
  }
  Result<std::vector<folioscribe::Folder>> FolderList(const Context& ctx, int64_t workspace_id) override {
    return client_->FolderList(ctx, workspace_id);
  }
  // Nothing is cached here: each call asks the client again.
  Result<folioscribe::StsCredentials> GetStsToken(const Context& ctx) override { return client_->GetStsToken(ctx); }
  // Forwarded exactly once, with no second try on failure: after a lost answer, a repeat could
  // create the literature twice.
  Result<int64_t> LiteratureAdd(const Context& ctx, const mapping::AddDocumentDTO& dto) override {
    return client_->LiteratureAdd(ctx, dto);
  }
  Result<> LiteratureAttachmentReplace(const Context& ctx, int64_t literature_id,
                                       const folioscribe::AttachmentReplaceDTO& dto) override {
    return client_->LiteratureAttachmentReplace(ctx, literature_id, dto);
  }
  Result<folioscribe::BatchAddResult> LiteratureBatchAdd(const Context& ctx,
                                                         const std::vector<mapping::AddDocumentDTO>& dtos) override {
    return client_->LiteratureBatchAdd(ctx, dtos);
  }
  Result<std::vector<folioscribe::LiteratureBrief>> LiteratureByFolder(const Context& ctx,
                                                                       int64_t folder_id) override {
    return client_->LiteratureByFolder(ctx, folder_id);
  }
  Result<> SetLiteratureTag(const Context& ctx, int64_t literature_id, int64_t tag_id) override {
    return client_->SetLiteratureTag(ctx, literature_id, tag_id);
  }
  Result<> SupplementMetaData(const Context& ctx, int64_t literature_id) override {
    return client_->SupplementMetaData(ctx, literature_id);
  }
  Result<int64_t> TagAdd(const Context& ctx, std::string_view name) override { return client_->TagAdd(ctx, name); }
  Result<std::vector<folioscribe::TagVO>> TagList(const Context& ctx) override { return client_->TagList(ctx); }
  Result<folioscribe::Precheck> UploadPrecheck(const Context& ctx, int64_t file_count, int64_t total_bytes) override {
    return client_->UploadPrecheck(ctx, file_count, total_bytes);
  }
  Result<folioscribe::Quota> UploadQuota(const Context& ctx) override { return client_->UploadQuota(ctx); }

 private:
  // Shared ownership keeps the client alive at least as long as this adapter.
  std::shared_ptr<folioscribe::Client> client_;
};

// The wrapped folioscribe::Uploader is a different class from the Uploader interface implemented
// here, so its name must stay qualified.
class StorageUploader final : public Uploader {
 public:
  explicit StorageUploader(std::shared_ptr<folioscribe::Uploader> uploader) : uploader_(std::move(uploader)) {}

  // `body` and `progress` are passed on by reference, so both must stay valid until Put returns.
  // The credentials come with each call and are not stored in the adapter.
  Result<> Put(const Context& ctx, const folioscribe::StsCredentials& credentials, std::string_view key,
               datasource::ReadStream& body, int64_t size, std::string_view content_md5,
               std::string_view content_type, const UploadProgress& progress) override {
    return uploader_->Put(ctx, credentials, key, body, size, content_md5, content_type, progress);
  }

 private:
  std::shared_ptr<folioscribe::Uploader> uploader_;
};

}  // namespace

// Takes the pointer by value and moves it on, so a caller that passes a copy keeps its own share
// of the client.
std::shared_ptr<ServerAPI> NewServerAPI(std::shared_ptr<folioscribe::Client> client) {
  return std::make_shared<ClientAPI>(std::move(client));
}

std::shared_ptr<Uploader> NewUploader(std::shared_ptr<folioscribe::Uploader> uploader) {
  return std::make_shared<StorageUploader>(std::move(uploader));
}

}  // namespace qb::syncengine
