/*
 * Keeps a cloud in maps and answers the engine's server calls from them. Each ServerAPI method
 * hands its effect to Op as a lambda; Op logs the call, then checks cancellation, the offline
 * switch and the next queued fault before the effect runs. FakeUploader::Put follows the same
 * opening steps by hand and writes into the same objects map, where LiteratureAdd and
 * LiteratureAttachmentReplace look for the file they are given. An upload therefore has to come
 * before the record that names it. Folders, literatures and tags draw their new ids from one
 * counter.
 */
#include "fake_api.h"

#include <algorithm>
#include <vector>

#include "auth/errors.h"
#include "base/crypto.h"

namespace qb::syncengine::testing {

Error NetworkFailure(bool timeout) {
  auth::NetworkError ne;
  ne.op = "request";
  ne.url = "https://gateway.test/restapi";
  ne.timeout = timeout;
  ne.err = Error(timeout ? "operation timed out" : "connection reset by peer");
  // The text and the cause are taken from ne before it is moved into Typed, because a moved-from
  // ne could no longer supply them.
  std::string text = ne.Error();
  Error cause = ne.err;
  return Error::Typed(std::move(ne), std::move(text), {cause});
}

// The status is set and the envelope code stays 0, the reverse of Refusal. The body is an HTML
// page, as a gateway in front of the service would send, not an envelope.
Error HttpStatus(int status) { return folioscribe::MakeAPIError(status, 0, "<html>gateway says " + std::to_string(status) + "</html>"); }

Error Refusal(int64_t code, const std::string& msg) { return folioscribe::MakeAPIError(0, code, msg); }

// Faults go to the back of the operation's queue, so several calls script a sequence: two
// time-outs and then a refusal hit the first, second and third attempts in that order. A `times`
// of 0 queues nothing.
void FakeAPI::AddFault(const std::string& op, Error error, bool after_effect, int times) {
  for (int i = 0; i < times; ++i) faults_[op].push_back(Fault{error, after_effect});
}

// Uses up the oldest fault queued for the operation. Op and Put call it only after the
// cancellation and offline checks, so a call that fails on either leaves the queue as it was.
std::optional<FakeAPI::Fault> FakeAPI::TakeFault(const std::string& op) {
  auto it = faults_.find(op);
  if (it == faults_.end() || it->second.empty()) return std::nullopt;
  Fault f = it->second.front();
  it->second.pop_front();
  return f;
}

void FakeAPI::Log(const std::string& op) {
  // The call is recorded before the hook runs, so the hook's own Count includes it. Cancellation,
  // offline and faults are checked after Log returns, so a hook that changes one of them affects
  // this very call.
  calls.push_back(op);
  if (before) before(op);
}

// Counts attempts, not successes: calls that were cancelled, offline or faulted are logged too.
int FakeAPI::Count(const std::string& op) const {
  return static_cast<int>(std::count(calls.begin(), calls.end(), op));
}

// An id of 0 takes the next one from the counter. A given id replaces a folder already stored
// under it and does not advance next_id. The parent is not checked here; FolderAdd does that
// before calling.
int64_t FakeAPI::AddFolderNode(const std::string& name, int64_t pid, int64_t id) {
  if (id == 0) id = next_id++;
  folders[id] = folioscribe::Folder{id, name, pid, 0, 0};
  return id;
}

// The pointers refer to map nodes, so they stay valid while other literatures are added, until
// their own entry is erased. They come in ascending id order.
std::vector<const FakeLiterature*> FakeAPI::Named(const std::string& name) const {
  std::vector<const FakeLiterature*> out;
  for (const auto& [id, lit] : literatures) {
    if (lit.dto.name == name) out.push_back(&lit);
  }
  return out;
}

Result<folioscribe::DedupeResult> FakeAPI::AttachmentExists(const Context& ctx, std::string_view suffix,
                                                            std::string_view md5) {
  // The lambda may capture everything by reference because Op runs it before returning; the other
  // operations rely on this too.
  return Op<folioscribe::DedupeResult>(ctx, "AttachmentExists", [&]() -> Result<folioscribe::DedupeResult> {
    for (const auto& [key, obj] : objects) {
      // Both the digest and the extension must match. The suffix comes without its dot, so "pdf"
      // matches "abc.pdf" but not "abcpdf". With several matches the first key in map order is
      // given.
      if (obj.md5_hex == md5 && key.ends_with("." + std::string(suffix))) return folioscribe::DedupeResult{true, key};
    }
    return folioscribe::DedupeResult{};
  });
}

Result<folioscribe::Folder> FakeAPI::FolderAdd(const Context& ctx, int64_t ws, std::string_view name,
                                               int64_t parent_id) {
  return Op<folioscribe::Folder>(ctx, "FolderAdd", [&]() -> Result<folioscribe::Folder> {
    if (ws != workspace_id) return Fail(Refusal(500, "工作空间不存在"));
    // Parent 0 is the top level and has no entry in folders, so it is exempt from the lookup.
    if (parent_id != 0 && !folders.contains(parent_id)) return Fail(Refusal(500, "父目录不存在"));
    int64_t id = AddFolderNode(std::string(name), parent_id);
    return folders[id];
  });
}

Result<std::vector<folioscribe::Folder>> FakeAPI::FolderList(const Context& ctx, int64_t) {
  return Op<std::vector<folioscribe::Folder>>(ctx, "FolderList", [&]() -> Result<std::vector<folioscribe::Folder>> {
    std::vector<folioscribe::Folder> out;
    for (const auto& [id, f] : folders) out.push_back(f);
    // Literatures appear in the same list as folders, with 1 where folder nodes have 0, so a
    // caller has to look at the type before taking a node for a folder.
    for (const auto& [id, lit] : literatures) out.push_back(folioscribe::Folder{id, lit.dto.name, lit.folder_id, 1, 0});
    return out;
  });
}

Result<folioscribe::StsCredentials> FakeAPI::GetStsToken(const Context& ctx) {
  return Op<folioscribe::StsCredentials>(ctx, "GetStsToken", [&]() -> Result<folioscribe::StsCredentials> {
    return folioscribe::StsCredentials{"AKID", "secret", "token", "bucket", "oss.test", "2030-01-01T00:00:00Z"};
  });
}

Result<int64_t> FakeAPI::LiteratureAdd(const Context& ctx, const mapping::AddDocumentDTO& dto) {
  return Op<int64_t>(ctx, "LiteratureAdd", [&]() -> Result<int64_t> {
    if (dto.folder_id != 0 && !folders.contains(dto.folder_id)) return Fail(Refusal(500, "目录不存在"));
    // A record without a file name is accepted as it is; a named file must already be in objects.
    // Both checks come before an id is drawn, so a refusal changes nothing.
    if (!dto.file_name.empty() && !objects.contains(dto.file_name)) return Fail(Refusal(500, "文件不存在"));
    int64_t id = next_id++;
    // Equal records are not refused. After an after-effect fault the record stays although the
    // caller got an error, so repeating the add blindly stores a second one under a new id.
    literatures[id] = FakeLiterature{id, dto.folder_id, dto, 0, {}, 0};
    return id;
  });
}

Result<> FakeAPI::LiteratureAttachmentReplace(const Context& ctx, int64_t literature_id,
                                              const folioscribe::AttachmentReplaceDTO& dto) {
  return Op<void>(ctx, "LiteratureAttachmentReplace", [&]() -> Result<> {
    auto it = literatures.find(literature_id);
    if (it == literatures.end()) return Fail(Refusal(500, "文献不存在"));
    if (!objects.contains(dto.file_name)) return Fail(Refusal(500, "文件不存在"));
    ++it->second.replacements;
    it->second.last_replacement = dto;
    // Moving the record to the new object makes LiteratureByFolder report the new file's digest
    // from now on. The original name stays that of the first add.
    it->second.dto.file_name = dto.file_name;
    return {};
  });
}

Result<folioscribe::BatchAddResult> FakeAPI::LiteratureBatchAdd(const Context& ctx,
                                                                const std::vector<mapping::AddDocumentDTO>&) {
  return Op<folioscribe::BatchAddResult>(ctx, "LiteratureBatchAdd", [&]() -> Result<folioscribe::BatchAddResult> { return folioscribe::BatchAddResult{}; });
}

Result<std::vector<folioscribe::LiteratureBrief>> FakeAPI::LiteratureByFolder(const Context& ctx, int64_t folder_id) {
  return Op<std::vector<folioscribe::LiteratureBrief>>(ctx, "LiteratureByFolder", [&]() -> Result<std::vector<folioscribe::LiteratureBrief>> {
    std::vector<folioscribe::LiteratureBrief> out;
    for (const auto& [id, lit] : literatures) {
      if (lit.folder_id != folder_id) continue;
      // The digest is looked up in objects at each call, not kept in the record, so it follows an
      // attachment replacement.
      auto object = objects.find(lit.dto.file_name);
      out.push_back({id, lit.dto.name, lit.dto.file_name, lit.dto.original_name,
                     object != objects.end() ? object->second.md5_hex : ""});
    }
    return out;
  });
}

Result<> FakeAPI::SetLiteratureTag(const Context& ctx, int64_t literature_id, int64_t tag_id) {
  return Op<void>(ctx, "SetLiteratureTag", [&]() -> Result<> {
    if (!literatures.contains(literature_id)) return Fail(Refusal(500, "文献不存在"));
    if (!tags.contains(tag_id)) return Fail(Refusal(500, "标签不存在"));
    // The set's emplace reports whether the pair was new, and an existing link is a refusal, not a
    // silent success. A caller that repeats the call after an after-effect fault meets this error.
    if (!tag_links.emplace(literature_id, tag_id).second) return Fail(Refusal(500, "标签关联已存在"));
    return {};
  });
}

Result<> FakeAPI::SupplementMetaData(const Context& ctx, int64_t literature_id) {
  return Op<void>(ctx, "SupplementMetaData", [&]() -> Result<> {
    auto it = literatures.find(literature_id);
    if (it == literatures.end()) return Fail(Refusal(500, "文献不存在"));
    ++it->second.metadata_requests;
    return {};
  });
}

Result<int64_t> FakeAPI::TagAdd(const Context& ctx, std::string_view name) {
  return Op<int64_t>(ctx, "TagAdd", [&]() -> Result<int64_t> {
    // Tags are keyed by id, so a duplicate name is found by scanning, with an exact comparison.
    // The refusal does not carry the existing id; TagList gives it.
    for (const auto& [id, n] : tags) {
      if (n == name) return Fail(Refusal(500, "标签已存在"));
    }
    int64_t id = next_id++;
    tags[id] = std::string(name);
    return id;
  });
}

Result<std::vector<folioscribe::TagVO>> FakeAPI::TagList(const Context& ctx) {
  return Op<std::vector<folioscribe::TagVO>>(ctx, "TagList", [&]() -> Result<std::vector<folioscribe::TagVO>> {
    std::vector<folioscribe::TagVO> out;
    for (const auto& [id, name] : tags) out.push_back({id, name});
    return out;
  });
}

Result<folioscribe::Precheck> FakeAPI::UploadPrecheck(const Context& ctx, int64_t file_count, int64_t total_bytes) {
  return Op<folioscribe::Precheck>(ctx, "UploadPrecheck", [&]() -> Result<folioscribe::Precheck> {
    // Recorded before the verdict, so refused pre-checks are listed as well.
    prechecks.emplace_back(file_count, total_bytes);
    if (!precheck_fail_code.empty()) return folioscribe::Precheck{false, precheck_fail_code};
    return folioscribe::Precheck{true, ""};
  });
}

Result<folioscribe::Quota> FakeAPI::UploadQuota(const Context& ctx) {
  return Op<folioscribe::Quota>(ctx, "UploadQuota", [&]() -> Result<folioscribe::Quota> { return quota; });
}

Result<> FakeUploader::Put(const Context& ctx, const folioscribe::StsCredentials&, std::string_view key,
                           datasource::ReadStream& body, int64_t size, std::string_view content_md5,
                           std::string_view content_type, const UploadProgress& progress) {
  api_.Log("Put");
  if (auto done = ctx.Err()) return Fail(*done);
  if (api_.offline) return Fail(NetworkFailure(false));
  // The fault is taken once, up front. An after-effect fault is held until the object is stored,
  // and a read, size or digest failure on the way is returned in its place.
  auto fault = api_.TakeFault("Put");
  if (fault && !fault->after_effect) return Fail(fault->error);
  Digest md5(Digest::Kind::kMd5);
  // The body is read in pieces of at most 64 KiB: with full reads, 150,000 bytes arrive as 65,536,
  // 65,536 and 18,928, and a read of 0 ends the loop.
  std::vector<char> buffer(64 * 1024);
  int64_t done = 0;
  while (true) {
    auto n = body.Read(buffer);
    if (!n) return Fail(n.error());
    if (*n == 0) break;
    md5.Update(std::string_view(buffer.data(), *n));
    done += static_cast<int64_t>(*n);
    // Progress gets the running total, not the size of the piece. An empty body reports none.
    if (progress) progress(done, size);
  }
  std::string raw = md5.Finish();
  // Both checks run after the whole body is read and before anything is stored, so a rejected
  // upload leaves objects and content_types untouched.
  if (done != size) return Fail(Error("oss: direct upload returned 400: size mismatch"));
  // Content-MD5 is the Base64 of the 16 raw digest bytes (24 characters), while the stored object
  // keeps the 32-digit hex form that AttachmentExists compares.
  if (Base64Encode(raw) != content_md5) return Fail(Error("oss: direct upload returned 400: InvalidDigest"));
  content_types.emplace_back(content_type);
  api_.objects[std::string(key)] = FakeAPI::StoredObject{HexEncode(raw), size};
  if (fault) return Fail(fault->error);
  return {};
}

}  // namespace qb::syncengine::testing
