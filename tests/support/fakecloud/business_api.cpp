/*
 * Serves the gateway's business routes from the in-memory model, token and object stores.
 * MatchBusinessRoute finds the table entry for a path, and HandleBusiness then checks method,
 * token, client, language and body in that order before it calls the entry's handler with a
 * BusinessCall. Handlers that work inside a workspace go through WithWorkspace, which turns a
 * missing selection into a refusal. The state lock is held from the token check until the handler
 * returns, so handlers read and change the shared state without locking. A shape set on the
 * exchange alters the form of an answer, not the operation behind it.
 */
#include "fakecloud/business_api.h"

#include <algorithm>
#include <array>

#include "base/strings.h"
#include "fakecloud/api_answer.h"
#include "fakecloud/gateway_checks.h"

namespace qb::fakecloud {

// What a handler gets for one request. It holds references to objects owned by the callers, so it
// must not outlive the HandleBusiness call that builds it.
struct BusinessCall {
  ServerContext& ctx;
  Exchange& ex;
  const RouteMatch& match;
  int64_t account_id = 0;
  json::Json body;  // null for operations without a body

  bool as_text() const { return ex.ids_as_text; }
  // Ids and several other integers in answers go through here, so that one flag switches them
  // between number and text; a value written directly, such as a folder's type, stays a number.
  json::Json Id(int64_t v) const { return Number(v, as_text()); }
  // Only for routes with "{id}" in their pattern, since the lookup is dereferenced unchecked.
  // MatchPattern has already refused an id that does not parse, so the 0 is not reached through
  // normal routing.
  int64_t IdParam() const { return ParseInt64(match.params.find("id")->second).value_or(0); }
  // Same precondition: `name` must be a placeholder of the matched pattern.
  std::string Param(std::string_view name) const { return match.params.find(name)->second; }
};

namespace {

// An operation the model refuses still goes out with status 200; the business code travels
// separately. The failed checks in HandleBusiness use real HTTP error statuses instead.
Answer Refused(const BizError& e) { return Refusal(200, e.code, e.msg); }

// Runs `fn` with the caller's selected workspace, or refuses when there is none.
template <class F>
Answer WithWorkspace(BusinessCall& call, F fn) {
  // The result holds a pointer, hence the double dereference below: `fn` works on the model's own
  // workspace, and its changes persist.
  auto ws = call.ctx.model.Selected(call.account_id);
  if (!ws) return Refused(ws.error());
  return fn(**ws);
}

// Type 0 marks a folder; FolderList gives literature entries type 1 in the same list, so clients
// can tell the two apart.
json::Json FolderJson(const BusinessCall& call, const FolderNode& f) {
  return {{"id", call.Id(f.id)}, {"name", f.name}, {"pid", call.Id(f.pid)}, {"type", 0}, {"sort", call.Id(f.sort)}};
}

// Used for a single add and for each batch item, after CheckMembers has passed the body. Optional
// members left out become 0 or empty text; a missing folderId gives folder 0.
LiteratureInput ReadLiterature(const json::Json& body) {
  LiteratureInput in;
  in.folder_id = IntOf(body, "folderId", 0);
  int64_t type = IntOf(body, "type", -1);
  // The range is tested on the 64-bit value before narrowing. Types 0 to 5 pass, 7 becomes -1, and
  // 4294967297 becomes -1 too instead of being cut down to 1 by the cast.
  in.type = type < 0 || type > 5 ? -1 : static_cast<int>(type);
  in.name = TextOf(body, "name");
  in.file_path = TextOf(body, "filePath");
  in.description = TextOf(body, "description");
  in.file.file_name = TextOf(body, "fileName");
  in.file.original_name = TextOf(body, "originalName");
  in.file.file_size = IntOf(body, "fileSize", 0);
  in.file.file_type = TextOf(body, "fileType");
  return in;
}

// --- operations --------------------------------------------------------------------------

Answer GetSelectedWorkspace(BusinessCall& call) {
  return WithWorkspace(call, [&](Workspace& ws) {
    return Success({{"workspaceId", call.Id(ws.id)}, {"workspaceName", ws.name}});
  });
}

// Works from the account alone, so it answers even when no workspace is selected.
Answer GetWorkspaceOptions(BusinessCall& call) {
  json::Json list = json::Json::array();
  for (const Workspace* ws : call.ctx.model.WorkspacesOf(call.account_id)) {
    list.push_back({{"id", call.Id(ws->id)},
                    {"name", ws->name},
                    {"logo", ws->logo},
                    {"workspaceType", call.Id(ws->type)},
                    {"disbanded", call.Id(ws->disbanded)},
                    {"status", call.Id(ws->status)}});
  }
  return Success(list);
}

// Skips WithWorkspace as well: an account without a selection must be able to make one.
Answer SwitchWorkspace(BusinessCall& call) {
  auto ok = call.ctx.model.Switch(call.account_id, call.IdParam());
  if (!ok) return Refused(ok.error());
  return Success(nullptr);
}

Answer FolderList(BusinessCall& call) {
  return WithWorkspace(call, [&](Workspace& ws) {
    json::Json list = json::Json::array();
    // This shape lists folder ids alone, without names and without the literature entries.
    if (call.ex.shape == "bare_ids") {
      for (const FolderNode& f : ws.folders) list.push_back(call.Id(f.id));
      return Success(list);
    }
    // The tree is sent as one flat list, folders first, and `pid` links each entry to its parent;
    // for a literature that is its folder.
    for (const FolderNode& f : ws.folders) list.push_back(FolderJson(call, f));
    for (const Literature& l : ws.literatures) {
      list.push_back({{"id", call.Id(l.id)},
                      {"name", l.name},
                      {"pid", call.Id(l.folder_id)},
                      {"type", 1},
                      {"sort", call.Id(l.sort)}});
    }
    return Success(list);
  });
}

Answer FolderAdd(BusinessCall& call) {
  return WithWorkspace(call, [&](Workspace& ws) {
    auto node = call.ctx.model.AddFolder(ws, TextOf(call.body, "name"), IntOf(call.body, "pid"));
    if (!node) return Refused(node.error());
    return Success(FolderJson(call, *node));
  });
}

// Forms the answer after the literature has been added, so the record exists whatever the client
// makes of the reply. For id 42, "id_text" gives "42", "id_object" gives {"literatureId": 42} and
// "id_object_text" gives {"literatureId": "42"}; the next three withhold the id. An empty or other
// shape, "ids_as_text" included, reaches the last line, where the flag decides between number and
// text.
Answer LiteratureAnswer(BusinessCall& call, int64_t id) {
  const std::string& shape = call.ex.shape;
  if (shape == "id_text") return Success(std::to_string(id));
  if (shape == "id_object") return Success({{"literatureId", call.Id(id)}});
  if (shape == "id_object_text") return Success({{"literatureId", std::to_string(id)}});
  if (shape == "id_null") return Success(nullptr);
  if (shape == "id_absent") return SuccessWithoutData();
  if (shape == "id_object_missing") return Success(json::Json::object());
  return Success(call.Id(id));
}

Answer LiteratureAdd(BusinessCall& call) {
  return WithWorkspace(call, [&](Workspace& ws) {
    auto id = call.ctx.model.AddLiterature(ws, ReadLiterature(call.body), call.ctx.objects);
    if (!id) return Refused(id.error());
    return LiteratureAnswer(call, *id);
  });
}

Answer LiteratureByFolder(BusinessCall& call) {
  return WithWorkspace(call, [&](Workspace& ws) {
    auto found = call.ctx.model.LiteraturesIn(ws, call.IdParam());
    if (!found) return Refused(found.error());
    json::Json list = json::Json::array();
    for (const Literature* l : *found) {
      // The hash is taken from the stored object, not from what the client claimed. It is empty
      // when the literature has no file or the store holds no object under that key.
      const StoredObject* obj = l->file_name.empty() ? nullptr : call.ctx.objects.Find(l->file_name);
      list.push_back({{"id", call.Id(l->id)},
                      {"name", l->name},
                      {"fileName", l->file_name},
                      {"originalName", l->original_name},
                      {"hash", obj != nullptr ? obj->md5_hex : ""}});
    }
    return Success(list);
  });
}

// Members of one document, both as the body of a single add and as an element of a batch. folderId
// must be text while type and fileSize must be numbers.
constexpr std::array<MemberSpec, 9> kAddDocument = {{
    {"folderId", JsonType::kDecimalText, false},
    {"type", JsonType::kInteger, true},
    {"fileName", JsonType::kString, true},
    {"name", JsonType::kString, true},
    {"filePath", JsonType::kString, false},
    {"fileSize", JsonType::kInteger, true},
    {"fileType", JsonType::kString, false},
    {"description", JsonType::kString, true},
    {"originalName", JsonType::kString, true},
}};

// Adds items one by one, and a bad item neither stops the batch nor undoes earlier ones. The
// answer as a whole is a success even if every item failed, so a client has to look at each entry.
Answer LiteratureBatchAdd(BusinessCall& call) {
  return WithWorkspace(call, [&](Workspace& ws) {
    json::Json items = json::Json::array();
    int64_t index = 0;
    for (const json::Json& dto : call.body["items"]) {
      // Counts before the item is checked, so the index is the position in the request: with a bad
      // second item of three, entries 0, 1 and 2 report success true, false, true. A failed entry
      // keeps literatureId 0.
      json::Json item = {{"index", index++}, {"success", false}, {"literatureId", call.Id(0)}};
      // The route's own check only proves that "items" is an array. Each element is checked here,
      // and one that is not an object is reported like any other problem.
      if (auto problem = CheckMembers(dto, kAddDocument)) {
        item["code"] = "400";
        item["message"] = *problem;
      } else if (auto id = call.ctx.model.AddLiterature(ws, ReadLiterature(dto), call.ctx.objects); !id) {
        item["code"] = std::to_string(id.error().code);
        item["message"] = id.error().msg;
      } else {
        item["success"] = true;
        item["code"] = "200";
        item["message"] = "success";
        item["literatureId"] = call.Id(*id);
      }
      items.push_back(item);
    }
    return Success({{"items", items}});
  });
}

Answer LiteratureAttachmentReplace(BusinessCall& call) {
  return WithWorkspace(call, [&](Workspace& ws) {
    FileFields file;
    file.file_name = TextOf(call.body, "fileName");
    file.original_name = TextOf(call.body, "originalName");
    file.file_size = IntOf(call.body, "fileSize");
    file.file_type = TextOf(call.body, "fileType");
    // Assigned only when the client sent the member, so a missing hash stays at the field's
    // default while an empty text is passed on as given.
    if (call.body.contains("hash")) file.hash = TextOf(call.body, "hash");
    auto ok = call.ctx.model.ReplaceAttachment(ws, call.IdParam(), file, call.ctx.objects);
    if (!ok) return Refused(ok.error());
    return Success(true);
  });
}

Answer TagList(BusinessCall& call) {
  return WithWorkspace(call, [&](Workspace& ws) {
    json::Json list = json::Json::array();
    for (const Tag& t : ws.tags) list.push_back({{"id", call.Id(t.id)}, {"name", t.name}});
    return Success(list);
  });
}

Answer TagAdd(BusinessCall& call) {
  return WithWorkspace(call, [&](Workspace& ws) {
    auto id = call.ctx.model.AddTag(ws, TextOf(call.body, "name"));
    if (!id) return Refused(id.error());
    return Success(call.Id(*id));
  });
}

Answer SetLiteratureTag(BusinessCall& call) {
  return WithWorkspace(call, [&](Workspace& ws) {
    auto ok = call.ctx.model.SetTag(ws, call.IdParam(), IntOf(call.body, "tagId"));
    if (!ok) return Refused(ok.error());
    return Success(true);
  });
}

// A POST without a body: HandleBusiness refuses the call if it carries one, or even a Content-Type
// header.
Answer SupplementMetaData(BusinessCall& call) {
  return WithWorkspace(call, [&](Workspace& ws) {
    auto ok = call.ctx.model.SupplementMetaData(ws, call.IdParam());
    if (!ok) return Refused(ok.error());
    return Success(true);
  });
}

Answer UploadPrecheck(BusinessCall& call) {
  return WithWorkspace(call, [&](Workspace& ws) {
    auto answer = call.ctx.model.Precheck(ws, IntOf(call.body, "fileCount"), IntOf(call.body, "totalFileSize"));
    if (!answer) return Refused(answer.error());
    // An upload that is not allowed is still a successful answer, with the reason in failCode.
    // Only an error from the model becomes a refusal.
    return Success({{"allowed", answer->allowed}, {"failCode", answer->fail_code}});
  });
}

Answer UploadQuota(BusinessCall& call) {
  return WithWorkspace(call, [&](Workspace& ws) {
    QuotaView q = call.ctx.model.Quota(ws);
    auto item = [&](int64_t total, int64_t used) {
      // Usage may exceed the total: with 10 in total and 12 used, remaining is 0 rather than -2
      // and `enough` is false, unless the workspace is unlimited.
      int64_t remaining = std::max<int64_t>(0, total - used);
      return json::Json{{"total", call.Id(total)},
                        {"used", call.Id(used)},
                        {"remaining", call.Id(remaining)},
                        {"enough", q.unlimited || remaining > 0}};
    };
    return Success({{"literature", item(q.literature_total, q.literature_used)},
                    {"storage", item(q.storage_total, q.storage_used)},
                    {"unlimited", q.unlimited}});
  });
}

Answer GetUserProfile(BusinessCall& call) {
  const Account* a = call.ctx.model.FindAccount(call.account_id);
  if (a == nullptr) return Refused(BizError{500, "账号不存在"});
  return Success({{"id", call.Id(a->id)},
                  {"account", a->username},
                  {"nickName", a->nickname},
                  {"realName", a->real_name},
                  {"avatar", a->avatar}});
}

// Whole seconds in UTC. The text takes 20 characters for a four-digit year, so the buffer has room
// for it and the terminator. gmtime_r fills a local struct, which keeps concurrent callers apart.
std::string UtcRFC3339(TimePoint t) {
  time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[32];
  strftime(buf, sizeof(buf), "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// Every call issues a new grant, and no selected workspace is needed.
Answer GetStsToken(BusinessCall& call) {
  StsGrant grant = call.ctx.tokens.IssueSts(call.ctx.Now());
  std::string endpoint = call.ctx.oss_endpoint;
  // Turns the bare host into a URL with scheme and trailing slash, to test clients that expect the
  // host alone.
  if (call.ex.shape == "endpoint_with_scheme") endpoint = "https://" + endpoint + "/";
  return Success({{"accessKeyId", grant.access_key_id},
                  {"accessKeySecret", grant.access_key_secret},
                  {"securityToken", grant.security_token},
                  {"bucket", call.ctx.options.bucket},
                  {"endpoint", endpoint},
                  {"expiration", UtcRFC3339(grant.expires_at)}});
}

// By default a hit returns the object's id and key, and a miss returns null data, not an error.
Answer AttachmentExists(BusinessCall& call) {
  const StoredObject* obj = call.ctx.objects.FindByDigest(call.Param("suffix"), call.Param("md5"));
  // The body is the bare word true or false, built directly so that it bypasses the envelope
  // Success would put around it.
  if (call.ex.shape == "bare_bool") return Answer{200, obj != nullptr ? "true" : "false", "application/json", {}};
  if (call.ex.shape == "exists_object") return Success({{"exists", obj != nullptr}});
  if (obj == nullptr) return Success(nullptr);
  return Success({{"id", call.Id(obj->id)}, {"fileName", obj->key}});
}

// --- route table ---------------------------------------------------------------------------

constexpr std::array<MemberSpec, 3> kFolderAdd = {{
    {"description", JsonType::kString, true},
    {"name", JsonType::kString, true},
    {"pid", JsonType::kDecimalText, true},
}};
constexpr std::array<MemberSpec, 1> kBatchAdd = {{{"items", JsonType::kArray, true}}};
constexpr std::array<MemberSpec, 5> kAttachmentReplace = {{
    {"fileName", JsonType::kString, true},
    {"originalName", JsonType::kString, true},
    {"fileSize", JsonType::kInteger, true},
    {"fileType", JsonType::kString, true},
    {"hash", JsonType::kString, false},
}};
constexpr std::array<MemberSpec, 1> kTagAdd = {{{"name", JsonType::kString, true}}};
// Here the id must be a JSON number: 7 passes and "7" is refused, unlike folderId and pid, which
// must be text.
constexpr std::array<MemberSpec, 1> kSetTag = {{{"tagId", JsonType::kInteger, true}}};
constexpr std::array<MemberSpec, 2> kPrecheck = {{
    {"fileCount", JsonType::kInteger, true},
    {"totalFileSize", JsonType::kInteger, true},
}};

// The shape lists only declare names. A handler has to compare `ex.shape` with the same spelling
// for a name to have effect, so change both together.
constexpr std::array<std::string_view, 1> kFolderListShapes = {"bare_ids"};
constexpr std::array<std::string_view, 6> kLiteratureAddShapes = {"id_text", "id_object", "id_object_text",
                                                                  "id_null", "id_absent", "id_object_missing"};
constexpr std::array<std::string_view, 1> kStsShapes = {"endpoint_with_scheme"};
constexpr std::array<std::string_view, 2> kDedupeShapes = {"bare_bool", "exists_object"};

// A macro rather than a constant because adjacent string literals join at compile time; the
// patterns stay literals, which the string_view fields can refer to for the whole run.
#define FOLIO "/kelvaron-server-folioscribe"

// Fields stand in the order of BusinessRoute: name, method, pattern, has_body, members, shapes,
// handler. The spans point at the constexpr arrays above, which have static lifetime; a local
// array here would leave them dangling. Members are checked only for routes with has_body set.
std::vector<BusinessRoute> MakeRoutes() {
  return {
      {"GetSelectedWorkspace", "GET", FOLIO "/workspace/getSelectedWorkspace", false, {}, {}, GetSelectedWorkspace},
      {"GetWorkspaceOptions", "GET", FOLIO "/workspace/getOptions", false, {}, {}, GetWorkspaceOptions},
      {"SwitchWorkspace", "GET", FOLIO "/workspace/switch/{id}", false, {}, {}, SwitchWorkspace},
      {"FolderList", "GET", FOLIO "/literature/folder/list", false, {}, kFolderListShapes, FolderList},
      {"FolderAdd", "POST", FOLIO "/literature/folder/add", true, kFolderAdd, {}, FolderAdd},
      {"LiteratureAdd", "POST", FOLIO "/literature/add", true, kAddDocument, kLiteratureAddShapes, LiteratureAdd},
      {"LiteratureByFolder", "GET", FOLIO "/literature/getByFolder/{id}", false, {}, {}, LiteratureByFolder},
      {"LiteratureBatchAdd", "POST", FOLIO "/literature/batchAdd", true, kBatchAdd, {}, LiteratureBatchAdd},
      {"LiteratureAttachmentReplace", "PUT", FOLIO "/literature/attachment/replace/{id}", true, kAttachmentReplace,
       {}, LiteratureAttachmentReplace},
      {"TagList", "GET", FOLIO "/literature/tag/list", false, {}, {}, TagList},
      {"TagAdd", "POST", FOLIO "/literature/tag/add", true, kTagAdd, {}, TagAdd},
      {"SetLiteratureTag", "POST", FOLIO "/literature/setTag/{id}", true, kSetTag, {}, SetLiteratureTag},
      {"SupplementMetaData", "POST", FOLIO "/literature/supplementMetaData/{id}", false, {}, {}, SupplementMetaData},
      {"UploadPrecheck", "POST", FOLIO "/literature/upload/precheck", true, kPrecheck, {}, UploadPrecheck},
      {"UploadQuota", "GET", FOLIO "/literature/upload/quota", false, {}, {}, UploadQuota},
      {"GetUserProfile", "GET", "/kelvaron-server-auth/user/getOne", false, {}, {}, GetUserProfile},
      {"GetStsToken", "GET", "/kelvaron-server-biz/aliOss/getStsToken", false, {}, kStsShapes, GetStsToken},
      {"AttachmentExists", "GET", "/kelvaron-server-biz/attachment/getAttachmentExists/{suffix}/{md5}", false, {},
       kDedupeShapes, AttachmentExists},
  };
}

#undef FOLIO

// Compares segment by segment, so both sides need the same number of segments. A last segment
// "{id}" against "42" stores id = "42"; against "abc" the path does not match at all. On a
// mismatch `params` may already hold earlier segments, so the caller must pass a fresh map for
// each pattern.
bool MatchPattern(std::string_view pattern, std::string_view path,
                  std::map<std::string, std::string, std::less<>>* params) {
  std::vector<std::string> want = Split(pattern, "/");
  std::vector<std::string> got = Split(path, "/");
  if (want.size() != got.size()) return false;
  for (size_t i = 0; i < want.size(); ++i) {
    const std::string& w = want[i];
    if (w.size() > 2 && w.front() == '{' && w.back() == '}') {
      std::string name = w.substr(1, w.size() - 2);
      if (got[i].empty() || (name == "id" && !ParseInt64(got[i]))) return false;
      (*params)[name] = got[i];
    } else if (w != got[i]) {
      return false;
    }
  }
  return true;
}

}  // namespace

// Built once on first use and not changed afterwards, so the route pointers kept in RouteMatch
// stay valid.
const std::vector<BusinessRoute>& BusinessRoutes() {
  static const std::vector<BusinessRoute> routes = MakeRoutes();
  return routes;
}

std::optional<RouteMatch> MatchBusinessRoute(std::string_view method, std::string_view path) {
  std::optional<RouteMatch> found;
  for (const BusinessRoute& route : BusinessRoutes()) {
    RouteMatch m;
    if (!MatchPattern(route.pattern, path, &m.params)) continue;
    m.route = &route;
    m.method_allowed = route.method == method;
    // A full match ends the search. A path that matched under another method is only remembered,
    // first one kept, so that GET on the literature add route is answered with 405 instead of
    // counting as unknown.
    if (m.method_allowed) return m;
    if (!found) found = std::move(m);
  }
  return found;
}

// `match.route` must be set, as it is in any match from MatchBusinessRoute. The first failed check
// decides the answer, so a call with both a bad token and a bad body gets 401.
Answer HandleBusiness(ServerContext& ctx, Exchange& ex, const RouteMatch& match) {
  const httplib::Request& req = ex.req;
  const BusinessRoute& route = *match.route;
  if (!match.method_allowed) return Refusal(405, 405, "请求方法不支持");

  // Held until return, across the handler, so DumpState, which takes the same lock, cannot see an
  // operation half done.
  std::lock_guard lock(ctx.mu);
  std::optional<int64_t> account;
  // Exactly one token header is accepted. None or several leave `account` empty and end in the 401
  // below.
  if (req.get_header_value_count("Kelvaron-Auth") == 1) {
    account = ctx.tokens.AccountOf(req.get_header_value("Kelvaron-Auth"), ctx.Now());
  }
  if (!account) return Refusal(401, 401, "访问令牌无效或已过期");
  if (CheckClientBasic(ctx.options, req) != ClientAuth::kValid) return Refusal(401, 401, "客户端认证失败");
  if (!AcceptLanguageValid(req)) return Refusal(400, 400, "Accept-Language 缺失或不受支持");

  BusinessCall call{ctx, ex, match, *account, nullptr};
  if (route.has_body) {
    if (!IsJsonContentType(req.get_header_value("Content-Type"))) {
      return Refusal(415, 415, "Content-Type 必须为 application/json");
    }
    auto body = json::Parse(req.body);
    if (!body) return Refusal(400, 400, "请求体不是合法的 JSON");
    // Handlers rely on this: required members exist with the right type by the time they read
    // `call.body`.
    if (auto problem = CheckMembers(*body, route.members)) return Refusal(400, 400, *problem);
    call.body = std::move(*body);
  } else if (req.has_header("Content-Type") || !req.body.empty()) {
    // A Content-Type header alone is enough for the refusal, even with an empty body.
    return Refusal(400, 400, "该接口不接受请求体");
  }
  return route.handler(call);
}

}  // namespace qb::fakecloud
