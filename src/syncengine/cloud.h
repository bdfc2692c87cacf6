// The engine's view of the cloud: the business API (`ServerAPI`) and the object-storage
// uploader (`Uploader`). The process wires in the real client and uploader through
// cloud_adapters.h; tests put in-process fakes here where a scenario needs exact control.
//
// Every operation takes the run's cancellation context first and returns an error value on
// failure. The engine classifies those errors with the cloud client's classifiers
// (`folioscribe::IsRetryableNetErr`, `IsUncertainResultErr`, `IsTagRelationAlreadyExists`) and
// finds `folioscribe::APIError` and `auth::ErrNoSession()` in them, so implementations keep the
// client's errors as causes.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "datasource/stream.h"
#include "folioscribe/types.h"
#include "mapping/add_document.h"

namespace qb::syncengine {

class ServerAPI {
 public:
  virtual ~ServerAPI() = default;

  // Whether the service holds a file of type `suffix` (extension without its dot) and MD5
  // (32 lower-case hex digits), and under which stored name.
  virtual Result<folioscribe::DedupeResult> AttachmentExists(const Context& ctx, std::string_view suffix,
                                                             std::string_view md5) = 0;
  // Creates a folder under `parent_id` (0: the workspace root); gives the created node.
  virtual Result<folioscribe::Folder> FolderAdd(const Context& ctx, int64_t workspace_id, std::string_view name,
                                                int64_t parent_id) = 0;
  // The workspace's whole tree: folders (type 0) and literatures (any other type).
  virtual Result<std::vector<folioscribe::Folder>> FolderList(const Context& ctx, int64_t workspace_id) = 0;
  virtual Result<folioscribe::StsCredentials> GetStsToken(const Context& ctx) = 0;
  // Gives the new literature's id (0 or less when the answer held none).
  virtual Result<int64_t> LiteratureAdd(const Context& ctx, const mapping::AddDocumentDTO& dto) = 0;
  virtual Result<> LiteratureAttachmentReplace(const Context& ctx, int64_t literature_id,
                                               const folioscribe::AttachmentReplaceDTO& dto) = 0;
  // Part of the contract; the engine never calls it.
  virtual Result<folioscribe::BatchAddResult> LiteratureBatchAdd(const Context& ctx,
                                                                 const std::vector<mapping::AddDocumentDTO>& dtos) = 0;
  virtual Result<std::vector<folioscribe::LiteratureBrief>> LiteratureByFolder(const Context& ctx,
                                                                               int64_t folder_id) = 0;
  virtual Result<> SetLiteratureTag(const Context& ctx, int64_t literature_id, int64_t tag_id) = 0;
  virtual Result<> SupplementMetaData(const Context& ctx, int64_t literature_id) = 0;
  virtual Result<int64_t> TagAdd(const Context& ctx, std::string_view name) = 0;
  virtual Result<std::vector<folioscribe::TagVO>> TagList(const Context& ctx) = 0;
  virtual Result<folioscribe::Precheck> UploadPrecheck(const Context& ctx, int64_t file_count,
                                                       int64_t total_bytes) = 0;
  // The workspace's upload quota: literatures and storage, each with its total, use and what
  // is left. Read only after the quota refused the run, to say how much was left.
  virtual Result<folioscribe::Quota> UploadQuota(const Context& ctx) = 0;
};

// Receives the bytes sent so far and the total.
using UploadProgress = std::function<void(int64_t done, int64_t total)>;

class Uploader {
 public:
  virtual ~Uploader() = default;
  // Puts `body` (`size` bytes; read in pieces, not closed) as the object `key` with the
  // temporary credentials. `content_md5` is the standard Base64 of the 16-byte digest.
  // `progress` may be empty. Success means the storage service stored the object.
  virtual Result<> Put(const Context& ctx, const folioscribe::StsCredentials& credentials, std::string_view key,
                       datasource::ReadStream& body, int64_t size, std::string_view content_md5,
                       std::string_view content_type, const UploadProgress& progress) = 0;
};

}  // namespace qb::syncengine
