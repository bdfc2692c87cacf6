/*
 * Turns the JSON answers of the business API into typed records. DecodeEnvelope opens the outer
 * layer, and the record decoders read what its data holds, mostly through DecodeObject, which
 * settles null and non-objects and hands a Reader to a lambda naming the members. The Reader keeps
 * the first error, so those lambdas need no checks between members. QuotaFromMap is looser: a
 * member of the wrong form leaves zeros instead of failing. ParseDedupeResponse tries the envelope
 * first and falls back to the bare body.
 */
#include "folioscribe/records.h"

#include "base/strings.h"
#include "folioscribe/errors.h"
#include "folioscribe/lenient.h"

namespace qb::folioscribe {
namespace {

Error NotAnObject(const json::Json& v) { return Errorf("cannot read %s as an object", json::KindName(v)); }

// Reads the members of one record in order, stopping at the first failure.
class Reader {
 public:
  explicit Reader(const json::Json& object) : object_(object) {}

  // An id member; a failure is wrapped with `what` ("folioscribe: folder id invalid: %w").
  void Id(std::string_view name, int64_t* out, std::string_view what) { Number(name, out, what, &FlexibleID); }
  void Int(std::string_view name, int64_t* out, std::string_view what) { Number(name, out, what, &FlexibleInt); }
  // Unlike Id and Int this goes through Take, so an error is passed on as it came, without a
  // `what` around it.
  void Integer(std::string_view name, int64_t* out) { Take(IntegerMember(object_, name), out); }
  void Text(std::string_view name, std::string* out) { Take(TextMember(object_, name), out); }
  void Bool(std::string_view name, bool* out) { Take(BoolMember(object_, name), out); }

  template <class T>
  Result<T> Finish(T record) {
    // A record may be half filled when an error is held, so it is dropped here and only the error
    // leaves.
    if (error_) return Fail(*error_);
    return record;
  }

 private:
  void Number(std::string_view name, int64_t* out, std::string_view what,
              Result<int64_t> (*read)(const json::Json*)) {
    // Once an error is held, later members are not even read, so the error reported is that of the
    // first bad member in the lambda's order.
    if (error_) return;
    // The lookup result goes on as a pointer, which leaves it to `read` to decide what an absent
    // member means.
    auto v = read(json::Member(object_, name));
    if (!v) {
      error_ = Errorf("folioscribe: %s invalid: %w", what, v.error());
      return;
    }
    *out = *v;
  }
  template <class T>
  void Take(Result<T> v, T* out) {
    // The value was already decoded as the argument of this call; after an earlier failure it is
    // simply dropped, its own error included.
    if (error_) return;
    if (!v) {
      error_ = v.error();
      return;
    }
    *out = std::move(*v);
  }

  // A reference, not a copy: the JSON value has to outlive the Reader, as it does within
  // DecodeObject.
  const json::Json& object_;
  std::optional<Error> error_;
};

// Null gives the empty record, a non-object an error; otherwise `fill` reads the members.
template <class T, class F>
Result<T> DecodeObject(const json::Json& v, F fill) {
  if (v.is_null()) return T{};
  if (!v.is_object()) return Fail(NotAnObject(v));
  T record;
  Reader r(v);
  fill(r, record);
  return r.Finish(std::move(record));
}

// The raw text of a scalar value without surrounding double quotes and white space.
std::string ScalarText(const json::Json& v) {
  // Dumping lets numbers and texts share one path: the number 42 dumps as 42 and the text "42"
  // with its quotes, where begin is 1, end is 2 and the two characters 42 remain. Blanks inside
  // the quotes go too. If nothing but quotes and blanks is there, the result is empty.
  std::string raw = json::Dump(v);
  size_t begin = raw.find_first_not_of("\" \t\r\n");
  size_t end = raw.find_last_not_of("\" \t\r\n");
  return begin == std::string::npos ? std::string() : raw.substr(begin, end - begin + 1);
}

}  // namespace

Result<Envelope> DecodeEnvelope(std::string_view body) {
  auto doc = json::Parse(body);
  if (!doc) return Fail(CapError(doc.error()));
  if (!doc->is_object()) return Fail(NotAnObject(*doc));
  Envelope env;
  auto code = FlexibleInt(json::Member(*doc, "code"));
  if (!code) return Fail(Errorf("member \"code\": %w", CapError(code.error())));
  env.code = *code;
  auto msg = TextMember(*doc, "msg");
  if (!msg) return Fail(msg.error());
  env.msg = std::move(*msg);
  // A data member that is present but null still fills the optional, so it stays distinct from an
  // absent one; ParseDedupeResponse chooses its path by that.
  if (const json::Json* data = json::Member(*doc, "data")) env.data = *data;
  return env;
}

Result<Workspace> DecodeWorkspace(const json::Json& v) {
  return DecodeObject<Workspace>(v, [](Reader& r, Workspace& w) {
    r.Id("workspaceId", &w.id, "workspaceId");
    r.Text("workspaceName", &w.name);
  });
}

Result<WorkspaceOption> DecodeWorkspaceOption(const json::Json& v) {
  return DecodeObject<WorkspaceOption>(v, [](Reader& r, WorkspaceOption& w) {
    r.Id("id", &w.id, "workspace option id");
    r.Text("name", &w.name);
    r.Text("logo", &w.logo);
    r.Int("workspaceType", &w.workspace_type, "workspace option workspaceType");
    r.Int("disbanded", &w.disbanded, "workspace option disbanded");
    r.Int("status", &w.status, "workspace option status");
  });
}

Result<Folder> DecodeFolder(const json::Json& v) {
  if (!v.is_null() && !v.is_object()) {
    // A bare id: the list gives node ids only.
    auto id = ParseInt64(ScalarText(v));
    if (!id) return Fail(Errorf("folioscribe: folder id scalar invalid: %w", id.error()));
    // Only the id is known here. The other fields keep their defaults, so pid 0 and type 0 were
    // not read from the answer.
    Folder f;
    f.id = *id;
    return f;
  }
  return DecodeObject<Folder>(v, [](Reader& r, Folder& f) {
    r.Id("id", &f.id, "folder id");
    r.Text("name", &f.name);
    r.Id("pid", &f.pid, "folder pid");
    r.Int("type", &f.type, "folder type");
    r.Int("sort", &f.sort, "folder sort");
  });
}

Result<LiteratureBrief> DecodeLiteratureBrief(const json::Json& v) {
  return DecodeObject<LiteratureBrief>(v, [](Reader& r, LiteratureBrief& l) {
    r.Id("id", &l.id, "literature id");
    r.Text("name", &l.name);
    r.Text("fileName", &l.file_name);
    r.Text("originalName", &l.original_name);
    r.Text("hash", &l.hash);
  });
}

Result<TagVO> DecodeTagVO(const json::Json& v) {
  return DecodeObject<TagVO>(v, [](Reader& r, TagVO& t) {
    r.Id("id", &t.id, "tag id");
    r.Text("name", &t.name);
  });
}

Result<BatchItem> DecodeBatchItem(const json::Json& v) {
  return DecodeObject<BatchItem>(v, [](Reader& r, BatchItem& b) {
    r.Integer("index", &b.index);
    r.Bool("success", &b.success);
    r.Text("code", &b.code);
    r.Text("message", &b.message);
    r.Id("literatureId", &b.literature_id, "literatureId");
  });
}

Result<BatchAddResult> DecodeBatchAddResult(const json::Json& v) {
  if (v.is_null()) return BatchAddResult{};
  if (!v.is_object()) return Fail(NotAnObject(v));
  const json::Json* items = json::MemberNotNull(v, "items");
  // No items means an empty result, not an error, just as for a null answer.
  if (items == nullptr) return BatchAddResult{};
  // One unreadable item fails the whole answer; the items decoded before it are not returned.
  auto list = DecodeList<BatchItem>(*items, &DecodeBatchItem);
  if (!list) return Fail(list.error());
  return BatchAddResult{std::move(*list)};
}

Result<Precheck> DecodePrecheck(const json::Json& v) {
  return DecodeObject<Precheck>(v, [](Reader& r, Precheck& p) {
    r.Bool("allowed", &p.allowed);
    r.Text("failCode", &p.fail_code);
  });
}

Result<UserProfile> DecodeUserProfile(const json::Json& v) {
  auto profile = DecodeObject<UserProfile>(v, [](Reader& r, UserProfile& p) {
    r.Id("id", &p.id, "user id");
    r.Text("account", &p.account);
    r.Text("nickName", &p.nickname);
    r.Text("realName", &p.real_name);
    r.Text("avatar", &p.avatar);
  });
  // The loop below dereferences the profile, so a failed decode has to leave first.
  if (!profile) return profile;
  // The list holds pointers, so the trimming changes the record's own fields.
  for (std::string* s : {&profile->account, &profile->nickname, &profile->real_name, &profile->avatar}) {
    *s = TrimSpaceCopy(*s);
  }
  return profile;
}

Result<StsCredentials> DecodeStsCredentials(const json::Json& v) {
  // Only the member types are checked here; whether credentials and target are usable is for
  // BuildSignedPut to decide.
  return DecodeObject<StsCredentials>(v, [](Reader& r, StsCredentials& c) {
    r.Text("accessKeyId", &c.access_key_id);
    r.Text("accessKeySecret", &c.access_key_secret);
    r.Text("securityToken", &c.security_token);
    r.Text("bucket", &c.bucket);
    r.Text("endpoint", &c.endpoint);
    r.Text("expiration", &c.expiration);
  });
}

Result<int64_t> ScalarID(const std::optional<json::Json>& data) {
  // Zero means that no id was given and is not a failure, so a caller must test for an id above 0
  // before recording it.
  if (!data || data->is_null()) return int64_t{0};
  if (data->is_object()) return FlexibleID(json::Member(*data, "literatureId"));
  return ParseInt64(ScalarText(*data));
}

Result<Quota> QuotaFromMap(const json::Json& v) {
  Quota q;
  if (v.is_null()) return q;
  if (!v.is_object()) return Fail(NotAnObject(v));
  auto item = [](const json::Json* m) {
    QuotaItem it;
    // The lookup result may be a null pointer, so that is tested before the kind; both cases give
    // the zero item.
    if (m == nullptr || !m->is_object()) return it;
    it.total = NumberValue(json::Member(*m, "total"));
    it.used = NumberValue(json::Member(*m, "used"));
    it.remaining = NumberValue(json::Member(*m, "remaining"));
    it.enough = BoolValue(json::Member(*m, "enough"));
    return it;
  };
  q.literature = item(json::Member(v, "literature"));
  q.storage = item(json::Member(v, "storage"));
  q.unlimited = BoolValue(json::Member(v, "unlimited"));
  return q;
}

// Takes the payload from an envelope's data or, failing that, from the whole body.
// {"code":200,"data":true} gives the payload true. A bare true is no envelope, so the body itself
// is parsed and gives the same hit.
Result<DedupeResult> ParseDedupeResponse(int status, std::string_view body) {
  if (status != 200) return Fail(MakeHTTPError(status, std::string(body)));
  std::optional<json::Json> payload;
  bool whole = true;
  if (auto env = DecodeEnvelope(body)) {
    if (env->code != 0 && env->code != 200) return Fail(MakeAPIError(0, env->code, env->msg));
    // An absent code also reads as 0, so code 0 without data does not prove an envelope:
    // {"fileName":"a.pdf"} decodes as one, yet has to be read whole to find the name. Code 200
    // settles it even without data, which then means no hit.
    if (env->code == 200 || env->data) {
      payload = env->data;
      whole = false;
    }
  }
  if (whole) {
    if (TrimSpace(body).empty()) return DedupeResult{};
    auto doc = json::Parse(body);
    if (doc) payload = std::move(*doc);
    else return Fail(Errorf("folioscribe: dedupe response format unrecognized: %.128s", ToValidUTF8(body)));
  }
  if (!payload || payload->is_null()) return DedupeResult{};
  if (payload->is_boolean()) return DedupeResult{payload->get<bool>(), ""};
  if (payload->is_object()) {
    auto name = json::StringMember(*payload, "fileName");
    // A non-empty name counts as a hit by itself, before `exists` is looked at.
    if (name && !name->empty()) return DedupeResult{true, *name};
    const json::Json* exists = json::Member(*payload, "exists");
    if (exists != nullptr && exists->is_boolean() && exists->get<bool>()) return DedupeResult{true, ""};
  }
  return Fail(Errorf("folioscribe: dedupe response format unrecognized: %.128s", json::Dump(*payload)));
}

}  // namespace qb::folioscribe
