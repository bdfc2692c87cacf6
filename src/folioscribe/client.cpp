/*
 * Turns each cloud operation into one request and reads the reply into a typed value. Most
 * operations take the same route: a path and an optional body go to Call, which sends them through
 * the token manager and peels off the envelope, and a decoder then reads the `data` that is left.
 * AttachmentExists sends through the manager too but leaves the raw status and body to
 * ParseDedupeResponse, while DownloadAvatar fetches its image over http_ directly. The first
 * failure ends an operation and is handed back as a Result error.
 */
#include "folioscribe/client.h"

#include <chrono>

#include "base/strings.h"
#include "folioscribe/avatar.h"
#include "folioscribe/errors.h"
#include "folioscribe/lenient.h"
#include "folioscribe/records.h"
#include "http/url.h"

namespace qb::folioscribe {
namespace {

constexpr std::string_view kFolio = "/kelvaron-server-folioscribe";
constexpr size_t kMaxAvatarBytes = 2 * 1024 * 1024;

// The parts are glued together without adding a separator, so `rest` must start with "/" and, in
// the overload with an id, also end with one: "/workspace/switch/" and 7 give kFolio followed by
// "/workspace/switch/7".
std::string FolioPath(std::string_view rest) { return std::string(kFolio) + std::string(rest); }
std::string FolioPath(std::string_view rest, int64_t id) { return FolioPath(rest) + std::to_string(id); }

// Decodes `data` with `decode`, wrapping a failure as a data parse error; absent data gives
// the empty value.
template <class T, class F>
Result<T> DecodeData(const std::optional<json::Json>& data, F decode) {
  // This tests the optional, not the JSON value: a JSON null held in it still goes to `decode`,
  // which has to cope with it.
  if (!data) return T{};
  Result<T> v = decode(*data);
  // The cap is applied after wrapping, so the prefix counts towards the limit; the decoder's error
  // stays reachable as a cause through %w.
  if (!v) return Fail(CapError(Errorf("folioscribe: data parse failed: %w", v.error())));
  return v;
}

template <class T>
Result<std::vector<T>> DecodeListData(const std::optional<json::Json>& data, Result<T> (*decode)(const json::Json&)) {
  // The whole list is decoded as one value, so a failure is wrapped once for the list and not once
  // per element.
  return DecodeData<std::vector<T>>(data, [decode](const json::Json& v) { return DecodeList<T>(v, decode); });
}

// `data` that the caller ignores must still be JSON of the form the operation gives: a flag.
Result<> CheckBoolData(const std::optional<json::Json>& data) {
  // Only the JSON type matters: false passes like true, and null passes too, whereas a number or a
  // text is an error.
  auto ok = DecodeData<bool>(data, [](const json::Json& v) -> Result<bool> {
    if (v.is_null()) return false;
    if (!v.is_boolean()) return Fail(Errorf("cannot read %s as a boolean", json::KindName(v)));
    return v.get<bool>();
  });
  if (!ok) return Fail(ok.error());
  return {};
}

std::string Body(const json::Json& body) { return json::Dump(body); }
// Used where the order of insertion should survive in the text sent. The `replace` handler puts
// U+FFFD in place of invalid UTF-8; the library's default handler would throw instead. The indent
// of -1 gives compact output.
std::string Body(const nlohmann::ordered_json& body) {
  return body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// One path segment of the attachment-exists path: refused when it could change which path is
// asked for, percent-encoded otherwise.
Result<std::string> PathSegment(std::string_view what, std::string_view value) {
  // Dots need no percent-encoding in a path, so "." and ".." have to be refused by value; an empty
  // value would leave two slashes side by side.
  if (value.empty() || value == "." || value == "..") {
    return Fail(Errorf("folioscribe: attachment-exists %s invalid: %q", what, value));
  }
  // A "/" that EscapePath leaves as a separator is encoded here, so that "a/b" becomes "a%2Fb" and
  // stays one segment.
  return ReplaceAll(http::EscapePath(value), "/", "%2F");
}

}  // namespace

Client::Client(std::shared_ptr<auth::Manager> mgr, std::shared_ptr<http::Client> http, std::string sts_path,
               std::string attachment_exists_path)
    : mgr_(std::move(mgr)),
      http_(std::move(http)),
      sts_path_(std::move(sts_path)),
      attachment_exists_path_(std::move(attachment_exists_path)) {}

// The defaults are filled in here and not in the constructor: a Client constructed directly with
// an empty path would ask for the bare base URL.
std::shared_ptr<Client> NewClient(std::shared_ptr<auth::Manager> mgr, std::shared_ptr<http::Client> http,
                                  std::string sts_path, std::string attachment_exists_path) {
  if (!http) {
    http::ClientOptions options;
    options.timeout = std::chrono::seconds(30);
    http = std::make_shared<http::Client>(options);
  }
  if (sts_path.empty()) sts_path = kDefaultStsPath;
  if (attachment_exists_path.empty()) attachment_exists_path = kDefaultAttachmentExistsPath;
  return std::make_shared<Client>(std::move(mgr), std::move(http), std::move(sts_path),
                                  std::move(attachment_exists_path));
}

// A path that already names its scheme is used as it stands, so the two configurable paths may be
// full URLs. Otherwise the base is asked from the manager on each call and loses its trailing
// slashes: a base ending in "//" and the path "/x" join with one slash. The path must bring its
// own leading "/".
std::string Client::AbsURL(std::string_view path) const {
  if (HasPrefix(path, "http://") || HasPrefix(path, "https://")) return std::string(path);
  std::string base = mgr_->BaseURL();
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + std::string(path);
}

// The checks run from the outside in: transport error, HTTP status, envelope, envelope code. Each
// relies on the one before, since the status and body are only looked at when the manager reported
// no error, and `data` is only handed out once the code is 200.
Result<std::optional<json::Json>> Client::Call(const Context& ctx, std::string_view method, std::string_view path,
                                               std::optional<std::string> body) const {
  http::Headers headers;
  if (body) headers.Set("Content-Type", "application/json");
  auth::RawResult res = mgr_->DoRaw(ctx, method, AbsURL(path), body ? &headers : nullptr, body);
  if (res.error) return Fail(*res.error);
  // The status comes before the envelope check so that a failure page which is no envelope is
  // reported with its HTTP status and not as a parse error.
  if (res.status != 200) return Fail(MakeHTTPError(res.status, std::move(res.body)));
  auto env = DecodeEnvelope(res.body);
  if (!env) return Fail(CapError(Errorf("folioscribe: response parse failed: %w", env.error())));
  // An HTTP status of 0 makes MakeAPIError leave out the "(HTTP n)" part: code 500 with message
  // "x" reads "folioscribe: business error code=500: x".
  if (env->code != 200) return Fail(MakeAPIError(0, env->code, std::move(env->msg)));
  return std::move(env->data);
}

Result<Workspace> Client::GetSelectedWorkspace(const Context& ctx) const {
  auto data = Call(ctx, "GET", FolioPath("/workspace/getSelectedWorkspace"), std::nullopt);
  if (!data) return Fail(data.error());
  // `data` has two layers: the Result tells whether the call worked, and the optional inside,
  // passed on as `*data`, tells whether the envelope held a value. DecodeData handles the second,
  // so a success without `data` gives an empty Workspace. The other decoding operations work the
  // same way.
  return DecodeData<Workspace>(*data, &DecodeWorkspace);
}

Result<std::vector<WorkspaceOption>> Client::GetWorkspaceOptions(const Context& ctx) const {
  auto data = Call(ctx, "GET", FolioPath("/workspace/getOptions"), std::nullopt);
  if (!data) return Fail(data.error());
  return DecodeListData<WorkspaceOption>(*data, &DecodeWorkspaceOption);
}

// Changes state on the server that later calls depend on: FolderList and FolderAdd do not send
// their workspace id, so another workspace must be selected here first.
Result<> Client::SwitchWorkspace(const Context& ctx, int64_t workspace_id) const {
  auto data = Call(ctx, "GET", FolioPath("/workspace/switch/", workspace_id), std::nullopt);
  if (!data) return Fail(data.error());
  return {};
}

Result<std::vector<Folder>> Client::FolderList(const Context& ctx, int64_t /*workspace_id*/) const {
  auto data = Call(ctx, "GET", FolioPath("/literature/folder/list"), std::nullopt);
  if (!data) return Fail(data.error());
  return DecodeListData<Folder>(*data, &DecodeFolder);
}

Result<Folder> Client::FolderAdd(const Context& ctx, int64_t /*workspace_id*/, std::string_view name,
                                 int64_t parent_id) const {
  // The parent id is sent as a text, 42 as "42" and the root as "0".
  json::Json body = {{"description", ""}, {"name", ToValidUTF8(name)}, {"pid", std::to_string(parent_id)}};
  auto data = Call(ctx, "POST", FolioPath("/literature/folder/add"), Body(body));
  if (!data) return Fail(data.error());
  return DecodeData<Folder>(*data, &DecodeFolder);
}

Result<int64_t> Client::LiteratureAdd(const Context& ctx, const mapping::AddDocumentDTO& dto) const {
  auto data = Call(ctx, "POST", FolioPath("/literature/add"), mapping::AddDocumentBody(dto));
  if (!data) return Fail(data.error());
  auto id = ScalarID(*data);
  // ErrNoLiteratureID is attached as a cause because IsUncertainResultErr looks for it with Is;
  // without it an unreadable id would look like a plain failure, and a caller might add the record
  // twice.
  if (!id) {
    // The service took the add; only its answer is unreadable, so the record may exist.
    return Fail(CapError(Errorf("folioscribe: literatureId invalid: %w", id.error())).WithCause(ErrNoLiteratureID()));
  }
  // A readable id of 0 or below leaves the same doubt about the record, so it gives the same
  // error.
  if (*id <= 0) return Fail(ErrNoLiteratureID());
  return *id;
}

Result<std::vector<LiteratureBrief>> Client::LiteratureByFolder(const Context& ctx, int64_t folder_id) const {
  auto data = Call(ctx, "GET", FolioPath("/literature/getByFolder/", folder_id), std::nullopt);
  if (!data) return Fail(data.error());
  return DecodeListData<LiteratureBrief>(*data, &DecodeLiteratureBrief);
}

Result<BatchAddResult> Client::LiteratureBatchAdd(const Context& ctx,
                                                  const std::vector<mapping::AddDocumentDTO>& dtos) const {
  // Starting from an explicit array makes an empty `dtos` go out as "items":[] and not as null.
  nlohmann::ordered_json items = nlohmann::ordered_json::array();
  for (const mapping::AddDocumentDTO& dto : dtos) items.push_back(mapping::AddDocumentJSON(dto));
  nlohmann::ordered_json body = {{"items", std::move(items)}};
  auto data = Call(ctx, "POST", FolioPath("/literature/batchAdd"), Body(body));
  if (!data) return Fail(data.error());
  return DecodeData<BatchAddResult>(*data, &DecodeBatchAddResult);
}

Result<> Client::LiteratureAttachmentReplace(const Context& ctx, int64_t literature_id,
                                             const AttachmentReplaceDTO& dto) const {
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  body["fileName"] = ToValidUTF8(dto.file_name);
  body["originalName"] = ToValidUTF8(dto.original_name);
  body["fileSize"] = dto.file_size;
  body["fileType"] = ToValidUTF8(dto.file_type);
  // An empty hash is left out altogether, unlike the other members, which are sent even when
  // empty.
  if (!dto.hash.empty()) body["hash"] = ToValidUTF8(dto.hash);
  auto data = Call(ctx, "PUT", FolioPath("/literature/attachment/replace/", literature_id), Body(body));
  if (!data) return Fail(data.error());
  return {};
}

Result<std::vector<TagVO>> Client::TagList(const Context& ctx) const {
  auto data = Call(ctx, "GET", FolioPath("/literature/tag/list"), std::nullopt);
  if (!data) return Fail(data.error());
  return DecodeListData<TagVO>(*data, &DecodeTagVO);
}

Result<int64_t> Client::TagAdd(const Context& ctx, std::string_view name) const {
  json::Json body = {{"name", ToValidUTF8(name)}};
  auto data = Call(ctx, "POST", FolioPath("/literature/tag/add"), Body(body));
  if (!data) return Fail(data.error());
  // The first `*` opens the Result and the second the optional, so the pointer refers into `data`,
  // which outlives the call. Absent data becomes nullptr and thus id 0; the text " 17 " gives 17.
  auto id = FlexibleID(*data ? &**data : nullptr);
  if (!id) return Fail(CapError(Errorf("folioscribe: tag id invalid: %w", id.error())));
  return *id;
}

// A tag that is already set may come back from Call as an APIError, which
// IsTagRelationAlreadyExists recognises by its message.
Result<> Client::SetLiteratureTag(const Context& ctx, int64_t literature_id, int64_t tag_id) const {
  json::Json body = {{"tagId", tag_id}};
  auto data = Call(ctx, "POST", FolioPath("/literature/setTag/", literature_id), Body(body));
  if (!data) return Fail(data.error());
  return CheckBoolData(*data);
}

Result<> Client::SupplementMetaData(const Context& ctx, int64_t literature_id) const {
  auto data = Call(ctx, "POST", FolioPath("/literature/supplementMetaData/", literature_id), std::nullopt);
  if (!data) return Fail(data.error());
  return {};
}

Result<Precheck> Client::UploadPrecheck(const Context& ctx, int64_t file_count, int64_t total_bytes) const {
  json::Json body = {{"fileCount", file_count}, {"totalFileSize", total_bytes}};
  auto data = Call(ctx, "POST", FolioPath("/literature/upload/precheck"), Body(body));
  if (!data) return Fail(data.error());
  return DecodeData<Precheck>(*data, &DecodePrecheck);
}

Result<Quota> Client::UploadQuota(const Context& ctx) const {
  auto data = Call(ctx, "GET", FolioPath("/literature/upload/quota"), std::nullopt);
  if (!data) return Fail(data.error());
  return DecodeData<Quota>(*data, &QuotaFromMap);
}

Result<UserProfile> Client::GetUserProfile(const Context& ctx) const {
  // This endpoint lies outside the kFolio prefix, so its path is written in full.
  auto data = Call(ctx, "GET", "/kelvaron-server-auth/user/getOne", std::nullopt);
  if (!data) return Fail(data.error());
  return DecodeData<UserProfile>(*data, &DecodeUserProfile);
}

Result<StsCredentials> Client::GetStsToken(const Context& ctx) const {
  auto data = Call(ctx, "GET", sts_path_, std::nullopt);
  if (!data) return Fail(data.error());
  return DecodeData<StsCredentials>(*data, &DecodeStsCredentials);
}

Result<DedupeResult> Client::AttachmentExists(const Context& ctx, std::string_view suffix, std::string_view md5) const {
  auto suffix_segment = PathSegment("suffix", suffix);
  if (!suffix_segment) return Fail(suffix_segment.error());
  auto md5_segment = PathSegment("md5", md5);
  if (!md5_segment) return Fail(md5_segment.error());
  // With suffix "pdf" and MD5 "ab12" the default path ends in "/pdf/ab12". A configured path
  // without one of the placeholders is sent without that value.
  std::string path = ReplaceAll(ReplaceAll(attachment_exists_path_, "{suffix}", *suffix_segment), "{md5}", *md5_segment);
  // Call is bypassed because it would turn a status other than 200 into an error before
  // ParseDedupeResponse could judge it.
  auth::RawResult res = mgr_->DoRaw(ctx, "GET", AbsURL(path), nullptr, std::nullopt);
  if (res.error) return Fail(*res.error);
  return ParseDedupeResponse(res.status, res.body);
}

Result<std::string> Client::DownloadAvatar(const Context& ctx, std::string_view avatar) const {
  // The token request is passed as a callback, so it is made only if AvatarTarget asks for it.
  auto url = AvatarTarget(avatar, [&] { return GetStsToken(ctx); });
  // The avatar text comes from the server and is quoted in the error.
  if (!url) return Fail(CapError(url.error()));
  // No address means no avatar, which is a success with empty bytes and no request.
  if (url->empty()) return std::string();
  http::Request req;
  req.method = "GET";
  req.url = *url;
  req.max_response_bytes = kMaxAvatarBytes;
  auto res = http_->Do(ctx, req);
  if (!res) return Fail(Errorf("folioscribe: avatar download failed: %w", res.error()));
  // This is a plain error and not an APIError, so IsUncertainResultErr does not count a 503 here
  // as uncertain.
  if (res->status != 200) return Fail(Errorf("folioscribe: avatar download returned %d", res->status));
  return std::move(res->body);
}

}  // namespace qb::folioscribe
