/*
 * Turns a JSON seed document into Options and Seed. LoadSeedFile reads and parses the file, then
 * ApplySeedJson fills copies of both and hands them back once the whole document has passed. Each
 * JSON object gets its own ObjectReader, which keeps the first problem and ignores later reads, so
 * the Read functions list their members in a row and ask Done at the end. Members that are absent
 * or null leave the existing value. Ids are not compared with one another here.
 */
#include "fakecloud/seed.h"

#include <initializer_list>
#include <optional>

#include "base/crypto.h"
#include "base/files.h"

namespace qb::fakecloud {
namespace {

// Reads the members of one object, keeping the first problem (unknown member, wrong type).
class ObjectReader {
 public:
  // The names are checked before any member is read, so an unknown member is reported ahead of a
  // wrong type. The JSON object is held by reference and must outlive the reader.
  ObjectReader(const json::Json& obj, std::string where, std::initializer_list<std::string_view> known)
      : obj_(obj), where_(std::move(where)) {
    if (!obj_.is_object()) {
      Problem("must be an object");
      return;
    }
    for (const auto& [name, value] : obj_.items()) {
      bool ok = false;
      for (std::string_view k : known) ok = ok || k == name;
      if (!ok) {
        Problem(Sprintf("has an unknown member %q", name));
        return;
      }
    }
  }

  // *out is written only when the member is present and a text, so the caller's value serves as
  // the default. The other readers keep the same rule.
  void Text(std::string_view name, std::string* out) {
    if (const json::Json* v = Get(name)) {
      if (!v->is_string()) return Problem(Sprintf("member %q must be a text", name));
      *out = v->get<std::string>();
    }
  }
  template <class I>
  void Int(std::string_view name, I* out) {
    if (const json::Json* v = Get(name)) {
      // A number written with a fraction is refused even when whole, such as 3.0.
      if (!v->is_number_integer()) return Problem(Sprintf("member %q must be an integer", name));
      *out = static_cast<I>(v->get<int64_t>());
    }
  }
  void Seconds(std::string_view name, std::chrono::seconds* out) {
    // Starting from the current count means an absent or wrong member writes the same duration
    // back.
    int64_t s = out->count();
    Int(name, &s);
    *out = std::chrono::seconds(s);
  }
  void Bool(std::string_view name, bool* out) {
    if (const json::Json* v = Get(name)) {
      if (!v->is_boolean()) return Problem(Sprintf("member %q must be a boolean", name));
      *out = v->get<bool>();
    }
  }
  void Texts(std::string_view name, std::vector<std::string>* out) {
    if (const json::Json* v = Get(name)) {
      if (!v->is_array()) return Problem(Sprintf("member %q must be a list", name));
      // Items are gathered aside, so one bad element leaves *out as it was. A list that is present
      // replaces the default instead of adding to it, and an empty one clears it.
      std::vector<std::string> items;
      for (const json::Json& item : *v) {
        if (!item.is_string()) return Problem(Sprintf("member %q must hold texts", name));
        items.push_back(item.get<std::string>());
      }
      *out = std::move(items);
    }
  }
  void Ints(std::string_view name, std::vector<int64_t>* out) {
    if (const json::Json* v = Get(name)) {
      if (!v->is_array()) return Problem(Sprintf("member %q must be a list", name));
      // Gathered aside for the same reason as in Texts.
      std::vector<int64_t> items;
      for (const json::Json& item : *v) {
        if (!item.is_number_integer()) return Problem(Sprintf("member %q must hold integers", name));
        items.push_back(item.get<int64_t>());
      }
      *out = std::move(items);
    }
  }
  // The list member `name` (empty when absent), each element read by `fn`.
  template <class F>
  void List(std::string_view name, F fn) {
    if (const json::Json* v = Get(name)) {
      if (!v->is_array()) return Problem(Sprintf("member %q must be a list", name));
      size_t i = 0;
      for (const json::Json& item : *v) {
        // The path grows with the nesting, for example "document.workspaces[0].folders[2]". The
        // error from fn already names its place, so it is stored as it is and not passed through
        // Problem. Later elements are still read, but the first error stays.
        if (auto ok = fn(item, Sprintf("%s.%s[%d]", where_, name, i++)); !ok && !error_) error_ = ok.error();
      }
    }
  }
  // The type is not checked here: the ObjectReader built on the result reports a member that is
  // not an object.
  const json::Json* Object(std::string_view name) { return Get(name); }
  const std::string& where() const { return where_; }

  Result<> Done() const {
    if (error_) return Fail(*error_);
    return {};
  }

 private:
  const json::Json* Get(std::string_view name) const {
    // After a problem each member looks absent, which is what turns the remaining reads into
    // no-ops.
    if (error_ || !obj_.is_object()) return nullptr;
    auto it = obj_.find(name);
    return it == obj_.end() || it->is_null() ? nullptr : &*it;
  }
  void Problem(const std::string& what) {
    // Later problems are dropped, as they may only follow from the first.
    if (!error_) error_ = Errorf("fakecloud: seed: %s %s", where_, what);
  }

  const json::Json& obj_;
  std::string where_;
  std::optional<Error> error_;
};

// On failure *o may be partly filled; ApplySeedJson therefore passes a copy.
Result<> ReadSettings(const json::Json& doc, Options* o) {
  ObjectReader r(doc, "settings",
                 {"client_id", "client_secret", "base_path", "bucket", "gateway_tls", "access_token_lifetime_s",
                  "refresh_token_lifetime_s", "sts_lifetime_s", "captcha", "captcha_accept", "ids_as_text"});
  r.Text("client_id", &o->client_id);
  r.Text("client_secret", &o->client_secret);
  r.Text("base_path", &o->base_path);
  r.Text("bucket", &o->bucket);
  r.Bool("gateway_tls", &o->gateway_tls);
  r.Seconds("access_token_lifetime_s", &o->access_token_lifetime);
  r.Seconds("refresh_token_lifetime_s", &o->refresh_token_lifetime);
  r.Seconds("sts_lifetime_s", &o->sts_lifetime);
  // The current policy is put into words first, so a document without "captcha" keeps it.
  std::string captcha = o->captcha == CaptchaPolicy::kRequired ? "required" : "optional";
  r.Text("captcha", &captcha);
  r.Texts("captcha_accept", &o->captcha_accept);
  r.Bool("ids_as_text", &o->ids_as_text);
  // Type problems are returned before the captcha text is judged.
  if (auto ok = r.Done(); !ok) return ok;
  if (captcha != "optional" && captcha != "required") {
    return Fail(Errorf("fakecloud: seed: settings member \"captcha\" must be \"optional\" or \"required\", not %q", captcha));
  }
  o->captcha = captcha == "required" ? CaptchaPolicy::kRequired : CaptchaPolicy::kOptional;
  return {};
}

Result<> ReadWorkspace(const json::Json& doc, const std::string& where, WorkspaceSeed* ws) {
  ObjectReader r(doc, where, {"id", "name", "logo", "type", "disbanded", "status", "quota", "folders", "tags"});
  r.Int("id", &ws->id);
  r.Text("name", &ws->name);
  r.Text("logo", &ws->logo);
  r.Int("type", &ws->type);
  r.Int("disbanded", &ws->disbanded);
  r.Int("status", &ws->status);
  // If r already has a problem, Object gives nullptr, so the early return below cannot hide an
  // earlier error.
  if (const json::Json* q = r.Object("quota")) {
    ObjectReader qr(*q, where + ".quota",
                    {"unlimited", "literature_total", "literature_used", "storage_total", "storage_used",
                     "precheck_fail_code"});
    qr.Bool("unlimited", &ws->quota.unlimited);
    qr.Int("literature_total", &ws->quota.literature_total);
    qr.Int("literature_used", &ws->quota.literature_used);
    qr.Int("storage_total", &ws->quota.storage_total);
    qr.Int("storage_used", &ws->quota.storage_used);
    qr.Text("precheck_fail_code", &ws->quota.precheck_fail_code);
    if (auto ok = qr.Done(); !ok) return ok;
  }
  r.List("folders", [&](const json::Json& item, const std::string& w) -> Result<> {
    FolderSeed f;
    ObjectReader fr(item, w, {"id", "name", "pid"});
    fr.Int("id", &f.id);
    fr.Text("name", &f.name);
    fr.Int("pid", &f.pid);
    // The folder is added even when its reader failed. That does no harm, because the error
    // reaches r and the whole seed is then dropped.
    ws->folders.push_back(f);
    return fr.Done();
  });
  r.List("tags", [&](const json::Json& item, const std::string& w) -> Result<> {
    TagSeed t;
    ObjectReader tr(item, w, {"id", "name"});
    tr.Int("id", &t.id);
    tr.Text("name", &t.name);
    ws->tags.push_back(t);
    return tr.Done();
  });
  return r.Done();
}

Result<> ReadAccount(const json::Json& doc, const std::string& where, AccountSeed* a) {
  ObjectReader r(doc, where,
                 {"id", "username", "password", "nickname", "real_name", "avatar", "workspaces", "selected"});
  r.Int("id", &a->id);
  r.Text("username", &a->username);
  r.Text("password", &a->password);
  r.Text("nickname", &a->nickname);
  r.Text("real_name", &a->real_name);
  r.Text("avatar", &a->avatar);
  r.Ints("workspaces", &a->workspaces);
  r.Int("selected", &a->selected);
  return r.Done();
}

Result<> ReadObject(const json::Json& doc, const std::string& where, ObjectSeed* o) {
  ObjectReader r(doc, where, {"key", "content", "content_base64", "content_type", "public"});
  r.Text("key", &o->key);
  r.Text("content", &o->content);
  std::string b64;
  r.Text("content_base64", &b64);
  r.Text("content_type", &o->content_type);
  r.Bool("public", &o->is_public);
  // Must come before the decoding, so that a member of the wrong type is reported as such.
  if (auto ok = r.Done(); !ok) return ok;
  // Non-empty Base64 wins over "content" when both are given; an empty text counts as absent.
  if (!b64.empty()) {
    auto bytes = Base64Decode(b64);
    if (!bytes) return Fail(Errorf("fakecloud: seed: %s content_base64 is not Base64", where));
    o->content = std::move(*bytes);
  }
  return {};
}

}  // namespace

Result<> ApplySeedJson(const json::Json& doc, Options* options, Seed* seed) {
  // Work on copies that start from the caller's values: settings override single options, while
  // workspaces, accounts and objects are appended. Applying two documents in turn therefore adds
  // up their lists.
  Options o = *options;
  Seed s = *seed;
  ObjectReader r(doc, "document", {"settings", "workspaces", "accounts", "objects"});
  if (const json::Json* settings = r.Object("settings")) {
    if (auto ok = ReadSettings(*settings, &o); !ok) return ok;
  }
  r.List("workspaces", [&](const json::Json& item, const std::string& w) {
    WorkspaceSeed ws;
    // The result is taken before ws is moved into the list, and it is returned so that List can
    // keep the error.
    auto ok = ReadWorkspace(item, w, &ws);
    s.workspaces.push_back(std::move(ws));
    return ok;
  });
  r.List("accounts", [&](const json::Json& item, const std::string& w) {
    AccountSeed a;
    auto ok = ReadAccount(item, w, &a);
    s.accounts.push_back(std::move(a));
    return ok;
  });
  r.List("objects", [&](const json::Json& item, const std::string& w) {
    ObjectSeed obj;
    auto ok = ReadObject(item, w, &obj);
    s.objects.push_back(std::move(obj));
    return ok;
  });
  // Covers the document's own members and the errors from all three lists; past this point nothing
  // can be refused.
  if (auto ok = r.Done(); !ok) return ok;
  *options = std::move(o);
  *seed = std::move(s);
  return {};
}

// A file that cannot be read, is not JSON or does not fit the seed form leaves *options and *seed
// untouched.
Result<> LoadSeedFile(const std::string& path, Options* options, Seed* seed) {
  auto text = ReadFile(path);
  if (!text) return Fail(Errorf("fakecloud: read seed file failed: %w", text.error()));
  auto doc = json::Parse(*text);
  if (!doc) return Fail(Errorf("fakecloud: seed file %s is not JSON: %w", path, doc.error()));
  return ApplySeedJson(*doc, options, seed);
}

}  // namespace qb::fakecloud
