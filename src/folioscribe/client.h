// The client of the cloud service's JSON business API.
//
// Every call goes through the token manager's DoRaw, which adds the client credentials, the
// access token and the interface language and refreshes the session once on HTTP 401. The
// client builds the URL and the body, demands HTTP 200 and an envelope code of 200, and reads
// the answer's `data` leniently (see records.h).
//
// Errors, common to every operation:
//   - the token manager's errors unchanged: auth::ErrNoSession (nothing was sent), an
//     auth::NetworkError, the refresh errors, a cancelled context;
//   - an APIError ("folioscribe: business error code=%d: %s") for an answer other than HTTP 200
//     (the code and `msg` of its envelope when it holds one, else code 0 and the answer text
//     as message) or an envelope code other than 200 (its `msg`);
//   - "folioscribe: response parse failed: %w" for an answer that is no envelope;
//   - "folioscribe: data parse failed: %w" for a `data` that does not fit the operation.
// Texts taken from answers are cut to a few hundred bytes. Nothing is retried here.
//
// Thread safety: a Client holds no mutable state; any thread may call it at any time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "auth/manager.h"
#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "folioscribe/types.h"
#include "http/client.h"
#include "mapping/add_document.h"

namespace qb::folioscribe {

inline constexpr std::string_view kDefaultStsPath = "/kelvaron-server-biz/aliOss/getStsToken";
inline constexpr std::string_view kDefaultAttachmentExistsPath =
    "/kelvaron-server-biz/attachment/getAttachmentExists/{suffix}/{md5}";

class Client {
 public:
  // Use NewClient.
  Client(std::shared_ptr<auth::Manager> mgr, std::shared_ptr<http::Client> http, std::string sts_path,
         std::string attachment_exists_path);

  // The workspace selected on the server for the signed-in user.
  Result<Workspace> GetSelectedWorkspace(const Context& ctx) const;
  Result<std::vector<WorkspaceOption>> GetWorkspaceOptions(const Context& ctx) const;
  Result<> SwitchWorkspace(const Context& ctx, int64_t workspace_id) const;

  // The whole tree of the selected workspace: folders (type 0) and literatures. The workspace
  // id is not sent: the server answers for the selected workspace.
  Result<std::vector<Folder>> FolderList(const Context& ctx, int64_t workspace_id) const;
  // Creates folder `name` under `parent_id` (0: the workspace root) and gives the new node.
  Result<Folder> FolderAdd(const Context& ctx, int64_t workspace_id, std::string_view name, int64_t parent_id) const;

  // Adds one literature and gives its id, always above 0. An answer without a usable id
  // (absent, null, unreadable, 0 or below) is an error that IsUncertainResultErr accepts
  // (ErrNoLiteratureID; an unreadable id is "folioscribe: literatureId invalid: %w"): the
  // record may exist, so the caller verifies it.
  Result<int64_t> LiteratureAdd(const Context& ctx, const mapping::AddDocumentDTO& dto) const;
  Result<std::vector<LiteratureBrief>> LiteratureByFolder(const Context& ctx, int64_t folder_id) const;
  Result<BatchAddResult> LiteratureBatchAdd(const Context& ctx, const std::vector<mapping::AddDocumentDTO>& dtos) const;
  Result<> LiteratureAttachmentReplace(const Context& ctx, int64_t literature_id, const AttachmentReplaceDTO& dto) const;

  Result<std::vector<TagVO>> TagList(const Context& ctx) const;
  // The new tag's id (0 when the answer has none); "folioscribe: tag id invalid: %w".
  Result<int64_t> TagAdd(const Context& ctx, std::string_view name) const;
  Result<> SetLiteratureTag(const Context& ctx, int64_t literature_id, int64_t tag_id) const;
  // Asks the service to complete the record's metadata; a POST without a body.
  Result<> SupplementMetaData(const Context& ctx, int64_t literature_id) const;

  Result<Precheck> UploadPrecheck(const Context& ctx, int64_t file_count, int64_t total_bytes) const;
  Result<Quota> UploadQuota(const Context& ctx) const;
  Result<UserProfile> GetUserProfile(const Context& ctx) const;
  // Temporary object-storage credentials and the upload target, as the service gives them.
  Result<StsCredentials> GetStsToken(const Context& ctx) const;

  // Whether the service holds a file of extension `suffix` (without its dot) and MD5 `md5`
  // (lower-case hex). Each is one path segment: an empty one, "." or ".." is refused with
  // "folioscribe: attachment-exists %s invalid: %q" before anything is sent; other characters
  // are percent-encoded. Answer errors: see ParseDedupeResponse.
  Result<DedupeResult> AttachmentExists(const Context& ctx, std::string_view suffix, std::string_view md5) const;

  // The avatar image (at most 2 MiB) from the address AvatarTarget gives for `avatar`, fetched
  // with a plain GET without credentials or language; "" when `avatar` is empty. Errors: those
  // of AvatarTarget, "folioscribe: avatar download failed: %w",
  // "folioscribe: avatar download returned %d".
  Result<std::string> DownloadAvatar(const Context& ctx, std::string_view avatar) const;

 private:
  std::string AbsURL(std::string_view path) const;
  // One business call; gives the envelope's `data` (nullopt when it has none).
  Result<std::optional<json::Json>> Call(const Context& ctx, std::string_view method, std::string_view path,
                                         std::optional<std::string> body) const;

  const std::shared_ptr<auth::Manager> mgr_;
  const std::shared_ptr<http::Client> http_;
  const std::string sts_path_;
  const std::string attachment_exists_path_;
};

// A client over `mgr` (must not be null). A null `http` (used only for the avatar download) is
// replaced by a client with a 30-second time-out; empty paths by the defaults above.
std::shared_ptr<Client> NewClient(std::shared_ptr<auth::Manager> mgr, std::shared_ptr<http::Client> http = nullptr,
                                  std::string sts_path = "", std::string attachment_exists_path = "");

}  // namespace qb::folioscribe
