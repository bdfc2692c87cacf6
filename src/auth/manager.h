// The token manager: password sign-in at the gateway's OAuth2 token endpoint, the stored
// session, and every business call of the program carried to the gateway with the client
// credentials, the access token and the interface language.
//
// A business call that meets HTTP 401 makes the manager refresh the session once (grant
// "refresh_token") and send the call again. Calls that meet 401 together cause one refresh: the
// refresh lock is held across the token request, and the session version, read before a call is
// sent and compared under that lock, tells later callers that the session was already renewed.
// Sign-in and sign-out store under the same lock and move the version too, so a refresh that was
// under way never saves its tokens after a sign-out or over a newer session.
//
// The lock and the version belong to the stored session, not to one manager: managers built
// one after another over the same vault (a new one after each settings change, while calls of
// the old one may still be under way) share one SessionGate, so that they never refresh the same
// session at the same time. A refresh rotates the refresh token; two in parallel would make the
// second one present a revoked token and sign the user out.
//
// Tokens, the password and the client secret never appear in a log line or an error text; nor
// does the user information of the gateway's address, which log lines and errors name as
// http::RedactURL shows it (the requests themselves go to the address as it was given).
//
// Thread safety: a Manager is shared (std::shared_ptr) and every operation may be called from
// any thread at the same time.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "auth/errors.h"
#include "auth/tokens.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "http/client.h"
#include "logging/logger.h"

namespace qb::auth {

// The refresh lock and the session version of one stored session, shared by every manager over
// that session.
struct SessionGate {
  // Held for the whole of a refresh, and while sign-in and sign-out store.
  std::mutex mu;
  std::atomic<int64_t> version{0};
};

// The outcome of one authenticated call: the status and answer are kept even with an error
// (a 401 whose refresh failed gives status 401, the first answer and the refresh error).
struct RawResult {
  int status = 0;
  std::string body;
  std::optional<Error> error;
};

class Manager {
 public:
  // Use NewManager.
  Manager(std::string base_url, std::string token_path, std::string client_id, std::string client_secret,
          std::shared_ptr<TokenStore> store, std::shared_ptr<logging::Logger> logger,
          std::shared_ptr<http::Client> http, const Clock* clock, std::shared_ptr<SessionGate> gate);
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  // The gateway base URL without trailing "/".
  std::string BaseURL() const { return base_url_; }
  // The session version: 0 when the gate was made, raised by each successful refresh, sign-in
  // and sign-out of any manager sharing the gate.
  int64_t Version() const { return gate_->version.load(); }

  // True when the store holds a session with an access token.
  bool HasSession() const;

  // Whether a session is stored, for a caller that signs in when there is none: true with a
  // session that has an access token; false with none, or with one that no longer opens (sealed
  // under another master key, damaged), which a new sign-in replaces; the store's error when the
  // session file is there but cannot be read (securestore::UnreadableFile in its chain), which
  // is not "no session": a sign-in would only hide it, or replace a session that still holds.
  Result<bool> StoredSession() const;

  // StoredSession, telling a damaged session from none: `present` as StoredSession gives it,
  // and, without a session, `damaged` holds the store's error when the session file is there,
  // was read and does not open (securestore::DamagedItem in its chain: not the sealed form, or
  // sealed under another master key or damaged), which a new sign-in replaces; nullopt when no
  // session is stored at all. The error of a session file that cannot be read is returned as
  // StoredSession returns it.
  struct SessionCheck {
    bool present = false;
    std::optional<Error> damaged;
  };
  Result<SessionCheck> CheckStoredSession() const;

  // Password sign-in: the password is sent as the lower-case hex MD5 of `password`, with the
  // captcha result (empty for none). On success the session is stored and the version moves.
  // A session file that is there but cannot be read (StoredSession's error) is never replaced:
  // its error is returned and nothing is sent.
  // Errors, returned as they are: ErrClientCredentialsMissing (wrapped; nothing was sent), a
  // TokenError, a NetworkError, another transport failure (http::TransportError, e.g. a refused
  // certificate), a cancelled context, or the store's save error.
  Result<> Login(const Context& ctx, std::string_view username, std::string_view password, std::string_view captcha);

  // Removes the stored session (waiting for a refresh under way to end first) and moves the
  // version. Gives the store's error.
  Result<> Logout();

  // Renews the session with its refresh token, unless the version is no longer `seen` (another
  // caller renewed it since `seen` was read; then nothing is sent). Errors:
  //   "auth: refresh failed while reading session: %w"   (no session, vault error)
  //   "auth: no refresh token available, session kept"
  //   "auth: refresh token rejected and signed out: %w"  (the session is removed; also matches
  //                                                       ErrNoSession)
  //   "auth: refresh failed, session kept: %w"            (anything else)
  //   the store's save error (the version then stays).
  Result<> RefreshIfStale(const Context& ctx, int64_t seen);

  // One authenticated business call to the absolute `url`. `headers` (may be null) are sent as
  // given, each replacing earlier values of its name; then the client credentials are added as
  // Basic authorisation unless `headers` has an Authorization header, the bare access token as
  // "Kelvaron-Auth" and the interface language as Accept-Language. `body` is sent when present.
  // Without a stored session nothing is sent and the error is ErrNoSession. On HTTP 401 the
  // session is refreshed once (RefreshIfStale) and the call sent again; its outcome, a second
  // 401 included, is the result. A failure of the network is a NetworkError with op "request";
  // any other transport failure (a refused certificate) keeps its http::TransportError; a
  // cancelled context is returned as the context's error. The answer is read up to 10 MiB.
  RawResult DoRaw(const Context& ctx, std::string_view method, const std::string& url, const http::Headers* headers,
                  const std::optional<std::string>& body);

 private:
  Result<Tokens> PostToken(const Context& ctx, std::string_view grant, std::string_view username,
                           std::string_view password, std::string_view refresh_token, std::string_view captcha);
  RawResult DoOnce(const Context& ctx, std::string_view method, const std::string& url, const http::Headers* headers,
                   const std::optional<std::string>& body);
  std::string ClientBasic() const;
  std::shared_ptr<logging::Logger> Log() const;

  const std::string base_url_;
  const std::string token_path_;
  const std::string client_id_;
  const std::string client_secret_;
  const std::shared_ptr<TokenStore> store_;
  const std::shared_ptr<logging::Logger> logger_;  // null: the process default at each line
  const std::shared_ptr<http::Client> http_;
  const Clock& clock_;
  const std::shared_ptr<SessionGate> gate_;
};

// Builds a manager. `base_url` loses every trailing "/"; `token_path` is appended to it as it
// is. `store` must not be null. A null `logger` writes to the process default logger, a null
// `http` is replaced by a new client with a 15-second time-out, a null `clock` by the system
// clock (it stamps expires_at). A null `gate` gives the manager a gate of its own; managers over
// the same stored session must be handed the same gate.
std::shared_ptr<Manager> NewManager(std::string base_url, std::string token_path, std::string client_id,
                                    std::string client_secret, std::shared_ptr<TokenStore> store,
                                    std::shared_ptr<logging::Logger> logger = nullptr,
                                    std::shared_ptr<http::Client> http = nullptr, const Clock* clock = nullptr,
                                    std::shared_ptr<SessionGate> gate = nullptr);

}  // namespace qb::auth
