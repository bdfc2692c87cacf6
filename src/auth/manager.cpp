/*
 * Carries business calls to the gateway with the stored session's access token and renews that
 * session when the gateway answers 401. DoRaw notes the gate's version, DoOnce loads the session
 * and sends, and a 401 leads through RefreshIfStale to a second DoOnce. Login and RefreshIfStale
 * both get tokens from PostToken, then save them under the gate's mutex and raise the version. The
 * store changes first and the version second, so a caller who sees a new version finds the new
 * state already stored.
 */
#include "auth/manager.h"

#include <chrono>

#include "auth/token_wire.h"
#include "base/crypto.h"
#include "base/strings.h"
#include "http/url.h"
#include "i18n/i18n.h"
#include "securestore/unreadable_file.h"

namespace qb::auth {
namespace {

constexpr size_t kTokenAnswerLimit = 1024 * 1024;
constexpr size_t kBusinessAnswerLimit = 10 * 1024 * 1024;

using Steady = std::chrono::steady_clock;

int64_t MillisSince(Steady::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - start).count();
}

// RFC 9110 token characters: what a method or a header name may hold.
bool IsToken(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    auto b = static_cast<unsigned char>(c);
    // X-Trace passes, its hyphen being in the list; X Trace fails on the space, and bytes above
    // 127 match nothing.
    bool ok = (b >= '0' && b <= '9') || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') ||
              std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

// A header value must not end the header line early: a line break or NUL inside it would let
// the value add headers of its own.
bool IsHeaderValue(std::string_view s) {
  // The length 3 is given because the view would otherwise end at the NUL and hold the two
  // line-break characters only.
  return s.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

Result<> CheckURL(const std::string& url) {
  http::UrlParts parts;
  std::string scheme = http::SplitURL(url, parts) ? ToLowerASCII(parts.scheme) : "";
  if (scheme != "http" && scheme != "https") return Fail(Errorf("invalid URL %q", http::RedactURL(url)));
  return {};
}

Result<> CheckRequest(std::string_view method, const std::string& url, const http::Headers* headers) {
  if (!IsToken(method)) return Fail(Errorf("invalid method %q", method));
  if (auto r = CheckURL(url); !r) return r;
  if (headers == nullptr) return {};
  for (const auto& [name, value] : headers->All()) {
    if (!IsToken(name)) return Fail(Errorf("invalid header field name %q", name));
    if (!IsHeaderValue(value)) return Fail(Errorf("invalid header field value for %q", name));
  }
  return {};
}

}  // namespace

// Takes base_url as it is; NewManager strips the trailing slashes. clock_ is a reference, so a
// clock handed in must outlive the manager.
Manager::Manager(std::string base_url, std::string token_path, std::string client_id, std::string client_secret,
                 std::shared_ptr<TokenStore> store, std::shared_ptr<logging::Logger> logger,
                 std::shared_ptr<http::Client> http, const Clock* clock, std::shared_ptr<SessionGate> gate)
    : base_url_(std::move(base_url)),
      token_path_(std::move(token_path)),
      client_id_(std::move(client_id)),
      client_secret_(std::move(client_secret)),
      store_(std::move(store)),
      logger_(std::move(logger)),
      http_(http ? std::move(http) : std::make_shared<http::Client>(http::ClientOptions{std::chrono::seconds(15)})),
      clock_(clock ? *clock : Clock::System()),
      gate_(gate ? std::move(gate) : std::make_shared<SessionGate>()) {}

std::shared_ptr<Manager> NewManager(std::string base_url, std::string token_path, std::string client_id,
                                    std::string client_secret, std::shared_ptr<TokenStore> store,
                                    std::shared_ptr<logging::Logger> logger, std::shared_ptr<http::Client> http,
                                    const Clock* clock, std::shared_ptr<SessionGate> gate) {
  while (!base_url.empty() && base_url.back() == '/') base_url.pop_back();
  return std::make_shared<Manager>(std::move(base_url), std::move(token_path), std::move(client_id),
                                   std::move(client_secret), std::move(store), std::move(logger), std::move(http),
                                   clock, std::move(gate));
}

std::shared_ptr<logging::Logger> Manager::Log() const { return logger_ ? logger_ : logging::Default(); }

std::string Manager::ClientBasic() const { return "Basic " + Base64Encode(client_id_ + ":" + client_secret_); }

// Folds every load failure into false, an unreadable file included; StoredSession keeps that case
// apart.
bool Manager::HasSession() const { return store_->Load().has_value(); }

Result<bool> Manager::StoredSession() const {
  auto checked = CheckStoredSession();
  if (!checked) return Fail(checked.error());
  return checked->present;
}

// Sorts a failed load by the payload of its error: an unreadable file is returned as a failure, a
// damaged item means not present with the cause kept, and whatever else Load reports counts as no
// session.
Result<Manager::SessionCheck> Manager::CheckStoredSession() const {
  auto loaded = store_->Load();
  if (loaded) return SessionCheck{true, std::nullopt};
  if (loaded.error().As<securestore::UnreadableFile>() != nullptr) return Fail(loaded.error());
  if (loaded.error().As<securestore::DamagedItem>() != nullptr) return SessionCheck{false, loaded.error()};
  return SessionCheck{};
}

// Sends one token request and turns the answer into Tokens or an error. It takes no lock itself,
// so RefreshIfStale can call it while holding the non-recursive mutex.
Result<Tokens> Manager::PostToken(const Context& ctx, std::string_view grant, std::string_view username,
                                  std::string_view password, std::string_view refresh_token, std::string_view captcha) {
  const std::string url = base_url_ + token_path_;
  // The gateway's address may carry user information: logs and errors name it without.
  const std::string endpoint = http::RedactURL(url);
  if (client_id_.empty() || client_secret_.empty()) {
    Log()->Error("token request blocked: client credentials missing",
                 {{"endpoint", endpoint},
                  {"client_id_set", !client_id_.empty()},
                  {"client_secret_set", !client_secret_.empty()},
                  {"hint", "set FOLIOSCRIBE_SYNC_CLIENT_ID / FOLIOSCRIBE_SYNC_CLIENT_SECRET"}});
    return Fail(Errorf("%w: %s", ErrClientCredentialsMissing(), endpoint));
  }
  if (auto r = CheckURL(url); !r) return Fail(Errorf("auth: build token request failed: %w", r.error()));

  http::Request req;
  req.method = "POST";
  req.url = url;
  req.body = wire::TokenRequestBody(grant, username, password, refresh_token, captcha);
  req.max_response_bytes = kTokenAnswerLimit;
  req.headers.Set("Content-Type", "application/json");
  req.headers.Set("Accept", "application/json");
  req.headers.Set("Accept-Language", i18n::Current());
  req.headers.Set("Authorization", ClientBasic());

  // The captcha and the body are logged by length only, since the body holds the password digest
  // or the refresh token.
  Log()->Info("token request", {{"endpoint", endpoint},
                                {"grant", grant},
                                {"username", username},
                                {"client_id", client_id_},
                                {"captcha_len", captcha.size()},
                                {"body_bytes", req.body->size()}});
  Steady::time_point start = Steady::now();
  Result<http::Response> resp = http_->Do(ctx, req);
  int64_t elapsed_ms = MillisSince(start);
  if (!resp) {
    Log()->Error("token request failed",
                 {{"endpoint", endpoint}, {"grant", grant}, {"elapsed_ms", elapsed_ms}, {"error", resp.error()}});
    return Fail(WrapNetwork("token", url, resp.error()));
  }

  // Only status 200 with an access token in the answer counts as success; a 201, or a 200 without
  // a token, goes on to the refusal path.
  if (resp->status == 200) {
    if (std::optional<Tokens> tokens = wire::ParseTokens(resp->body)) {
      auto read_at = std::chrono::duration_cast<std::chrono::seconds>(clock_.Now().time_since_epoch()).count();
      // The expiry is set 60 seconds early: a lifetime of 3600 read at 1000000 gives 1003540.
      tokens->expires_at = read_at + tokens->expires_in - 60;
      return *tokens;
    }
  }

  TokenError te = wire::TokenErrorOf(resp->body, resp->status, url);
  te.content_type = resp->headers.Get("Content-Type").value_or("");
  te.elapsed_ms = elapsed_ms;
  std::vector<logging::Attr> attrs = {
      {"endpoint", endpoint},      {"grant", grant},  {"status", resp->status},     {"content_type", te.content_type},
      {"body_bytes", te.body_len}, {"code", te.code}, {"elapsed_ms", te.elapsed_ms}};
  if (!te.oauth_code.empty()) attrs.push_back({"oauth_error", te.oauth_code});
  if (!te.message.empty()) attrs.push_back({"message", te.message});
  if (!te.body.empty()) attrs.push_back({"body", te.body});
  std::string challenge = resp->headers.Get("WWW-Authenticate").value_or("");
  if (!challenge.empty()) attrs.push_back({"www_authenticate", challenge});
  Log()->Log(logging::Level::kError, "token endpoint rejected", attrs);
  return Fail(MakeTokenError(std::move(te)));
}

Result<> Manager::Login(const Context& ctx, std::string_view username, std::string_view password,
                        std::string_view captcha) {
  // A session file that is there but cannot be read is the user's to look at: a new session
  // would replace it.
  if (auto stored = StoredSession(); !stored) return Fail(stored.error());
  const std::string digest = HexEncode(Md5(password));
  // Sent before the lock is taken, so a slow sign-in does not hold up refreshes of the current
  // session.
  Result<Tokens> tokens = PostToken(ctx, "password", username, digest, "", captcha);
  if (!tokens) {
    Log()->Error("sign in failed", {{"username", username}, {"error", tokens.error()}});
    return Fail(tokens.error());
  }
  {
    // Stored under the refresh lock, so a refresh of the previous session that is under way
    // saves before this one and never over it; the new version tells waiting callers to resend.
    std::lock_guard lock(gate_->mu);
    // When the save fails the version stays, so waiting callers are not told to resend with a
    // session that was not stored.
    if (auto r = store_->Save(*tokens); !r) return r;
    gate_->version.fetch_add(1);
  }
  Log()->Info("signed in", {{"has_access_token", !tokens->access_token.empty()},
                            {"has_refresh_token", !tokens->refresh_token.empty()},
                            {"expires_in", tokens->expires_in}});
  if (tokens->refresh_token.empty()) {
    Log()->Warn("login response contained no refresh token; silent refresh unavailable");
  }
  return {};
}

Result<> Manager::Logout() {
  // Waits for a refresh under way, so that it cannot store its tokens after the sign-out.
  std::lock_guard lock(gate_->mu);
  if (auto r = store_->Clear(); !r) return r;
  // A call that met 401 under the old version now skips its refresh, and its resend stops at Load
  // while no session is stored.
  gate_->version.fetch_add(1);
  return {};
}

// Callers queue on the mutex and check the version once inside. With two calls sent at version 4,
// the first renews and raises it to 5; the second finds 5 instead of 4 and returns success without
// a request.
Result<> Manager::RefreshIfStale(const Context& ctx, int64_t seen) {
  std::lock_guard lock(gate_->mu);
  // Someone renewed (or replaced) the session since `seen` was read: resending is enough.
  if (gate_->version.load() != seen) return {};

  // Loaded under the lock, so the refresh token is the one last saved by a manager sharing this
  // gate; a copy read earlier could already have been replaced.
  Result<Tokens> session = store_->Load();
  if (!session) return Fail(Errorf("auth: refresh failed while reading session: %w", session.error()));
  if (session->refresh_token.empty()) return Fail(Error("auth: no refresh token available, session kept"));

  Result<Tokens> fresh = PostToken(ctx, "refresh_token", "", "", session->refresh_token, "");
  if (!fresh) {
    // The version is not raised on this path: callers waiting with the same version pass the check
    // above and fail at Load once the session is cleared.
    if (IsRefreshTokenRejected(fresh.error())) {
      Log()->Error("refresh token rejected, signed out", {{"error", fresh.error()}});
      (void)store_->Clear();
      // The session has ended: callers must see an expired sign-in, so the cause kept for type
      // tests is ErrNoSession, not the endpoint's refusal (which reads like a wrong password).
      return Fail(Error(Sprintf("auth: refresh token rejected and signed out: %v", fresh.error()), {ErrNoSession()}));
    }
    // A network failure or a passing server error does not end the sign-in; a later 401 can try
    // the stored refresh token again.
    Log()->Warn("refresh failed, session kept for retry", {{"error", fresh.error()}});
    return Fail(Errorf("auth: refresh failed, session kept: %w", fresh.error()));
  }

  bool rotated = !fresh->refresh_token.empty() && fresh->refresh_token != session->refresh_token;
  // An answer may leave the refresh token out; the old one is carried over, or the save would
  // erase it and the next refresh could not run.
  if (fresh->refresh_token.empty()) fresh->refresh_token = session->refresh_token;
  if (auto r = store_->Save(*fresh); !r) return r;
  gate_->version.fetch_add(1);
  Log()->Info("access token refreshed", {{"refresh_token_rotated", rotated}});
  return {};
}

RawResult Manager::DoRaw(const Context& ctx, std::string_view method, const std::string& url,
                         const http::Headers* headers, const std::optional<std::string>& body) {
  // Read before DoOnce loads the token. If another call renews the session while this one is in
  // flight, the versions differ and a resend is enough; read after the 401, they would match and
  // cause a needless second refresh.
  const int64_t seen = gate_->version.load();
  RawResult first = DoOnce(ctx, method, url, headers, body);
  if (first.error || first.status != 401) return first;
  if (auto r = RefreshIfStale(ctx, seen); !r) {
    first.error = r.error();
    return first;
  }
  // Loads the session anew and so picks up the renewed token; a second 401 is simply returned,
  // which rules out a loop.
  return DoOnce(ctx, method, url, headers, body);
}

RawResult Manager::DoOnce(const Context& ctx, std::string_view method, const std::string& url,
                          const http::Headers* headers, const std::optional<std::string>& body) {
  RawResult out;
  if (auto r = CheckRequest(method, url, headers); !r) {
    out.error = Errorf("auth: build request failed: %w", r.error());
    return out;
  }
  http::Request req;
  req.method = std::string(method);
  req.url = url;
  req.body = body;
  req.max_response_bytes = kBusinessAnswerLimit;
  if (headers != nullptr) {
    for (const auto& [name, value] : headers->All()) req.headers.Set(name, value);
  }

  Result<Tokens> session = store_->Load();
  if (!session) {
    out.error = session.error();
    return out;
  }
  // CheckRequest saw only the caller's headers, so the stored token needs the same test before it
  // becomes a header value.
  if (!IsHeaderValue(session->access_token)) {
    out.error = Errorf("auth: build request failed: %w", Errorf("invalid header field value for %q", "Kelvaron-Auth"));
    return out;
  }
  // Tested after the caller's headers were copied, so their Authorization wins; the two headers
  // set next replace the caller's values.
  if (!req.headers.Has("Authorization")) req.headers.Set("Authorization", ClientBasic());
  req.headers.Set("Kelvaron-Auth", session->access_token);
  req.headers.Set("Accept-Language", i18n::Current());

  Result<http::Response> resp = http_->Do(ctx, req);
  if (!resp) {
    out.error = WrapNetwork("request", url, resp.error());
    return out;
  }
  out.status = resp->status;
  out.body = std::move(resp->body);
  return out;
}

}  // namespace qb::auth
