// The cloud in memory, for scenarios that need exact control: folders, literatures, tags and
// stored objects, with faults scripted per operation. Its errors are the cloud client's own
// kinds (APIError, auth::NetworkError, auth::ErrNoSession), so the engine classifies them as it
// would the real client's.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "syncengine/cloud.h"

namespace qb::syncengine::testing {

// Errors the real client gives.
Error NetworkFailure(bool timeout);  // auth::NetworkError (a time-out when `timeout`)
Error HttpStatus(int status);        // APIError for an answer other than HTTP 200
Error Refusal(int64_t code, const std::string& msg);  // APIError with an envelope code

struct FakeLiterature {
  int64_t id = 0;
  int64_t folder_id = 0;
  mapping::AddDocumentDTO dto;
  int replacements = 0;
  folioscribe::AttachmentReplaceDTO last_replacement;
  int metadata_requests = 0;
};

class FakeAPI : public ServerAPI {
 public:
  // One scripted fault: the operation fails with `error`, before its effect or after it.
  struct Fault {
    Error error;
    bool after_effect = false;
  };

  int64_t workspace_id = 7;
  std::map<int64_t, folioscribe::Folder> folders;  // type 0 nodes
  std::map<int64_t, FakeLiterature> literatures;
  std::map<int64_t, std::string> tags;
  std::set<std::pair<int64_t, int64_t>> tag_links;  // (literature, tag)
  struct StoredObject {
    std::string md5_hex;
    int64_t size = 0;
  };
  std::map<std::string, StoredObject> objects;
  std::string precheck_fail_code;  // set: every pre-check is refused with it
  folioscribe::Quota quota;        // what UploadQuota answers
  bool offline = false;            // set: every operation fails as a refused connection would
  std::vector<std::pair<int64_t, int64_t>> prechecks;
  std::vector<std::string> calls;  // operation names in order
  int64_t next_id = 1000;
  // Called at the start of every operation with its name (after it is logged).
  std::function<void(const std::string& op)> before;
  // Called after an operation's effect, before its result (or an after-effect fault) is given.
  std::function<void(const std::string& op)> after;

  // Queues `times` faults for `op` (the operation names as in ServerAPI, plus "Put").
  void AddFault(const std::string& op, Error error, bool after_effect = false, int times = 1);
  int Count(const std::string& op) const;
  int64_t AddFolderNode(const std::string& name, int64_t pid, int64_t id = 0);
  // Literatures whose name is `name`.
  std::vector<const FakeLiterature*> Named(const std::string& name) const;

  Result<folioscribe::DedupeResult> AttachmentExists(const Context& ctx, std::string_view suffix,
                                                     std::string_view md5) override;
  Result<folioscribe::Folder> FolderAdd(const Context& ctx, int64_t workspace_id, std::string_view name,
                                        int64_t parent_id) override;
  Result<std::vector<folioscribe::Folder>> FolderList(const Context& ctx, int64_t workspace_id) override;
  Result<folioscribe::StsCredentials> GetStsToken(const Context& ctx) override;
  Result<int64_t> LiteratureAdd(const Context& ctx, const mapping::AddDocumentDTO& dto) override;
  Result<> LiteratureAttachmentReplace(const Context& ctx, int64_t literature_id,
                                       const folioscribe::AttachmentReplaceDTO& dto) override;
  Result<folioscribe::BatchAddResult> LiteratureBatchAdd(const Context& ctx,
                                                         const std::vector<mapping::AddDocumentDTO>& dtos) override;
  Result<std::vector<folioscribe::LiteratureBrief>> LiteratureByFolder(const Context& ctx,
                                                                       int64_t folder_id) override;
  Result<> SetLiteratureTag(const Context& ctx, int64_t literature_id, int64_t tag_id) override;
  Result<> SupplementMetaData(const Context& ctx, int64_t literature_id) override;
  Result<int64_t> TagAdd(const Context& ctx, std::string_view name) override;
  Result<std::vector<folioscribe::TagVO>> TagList(const Context& ctx) override;
  Result<folioscribe::Precheck> UploadPrecheck(const Context& ctx, int64_t file_count, int64_t total_bytes) override;
  Result<folioscribe::Quota> UploadQuota(const Context& ctx) override;

  // Used by FakeUploader.
  std::optional<Fault> TakeFault(const std::string& op);
  void Log(const std::string& op);

 private:
  // Runs one operation: a cancelled context fails it, then a scripted fault before or after
  // `effect`.
  template <class T, class F>
  Result<T> Op(const Context& ctx, const std::string& op, F effect) {
    Log(op);
    if (auto done = ctx.Err()) return Fail(*done);
    if (offline) return Fail(NetworkFailure(false));
    auto fault = TakeFault(op);
    if (fault && !fault->after_effect) return Fail(fault->error);
    Result<T> result = effect();
    if (after) after(op);
    if (fault) return Fail(fault->error);
    return result;
  }

  std::map<std::string, std::deque<Fault>> faults_;
};

// Stores uploaded files as objects of a FakeAPI, checking their Content-MD5.
class FakeUploader : public Uploader {
 public:
  explicit FakeUploader(FakeAPI& api) : api_(api) {}
  Result<> Put(const Context& ctx, const folioscribe::StsCredentials& credentials, std::string_view key,
               datasource::ReadStream& body, int64_t size, std::string_view content_md5,
               std::string_view content_type, const UploadProgress& progress) override;

  std::vector<std::string> content_types;

 private:
  FakeAPI& api_;
};

}  // namespace qb::syncengine::testing
