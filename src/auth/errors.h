// The errors of the token manager that callers test for.
//
// `ErrNoSession` and `ErrClientCredentialsMissing` are error values tested with `Is`.
// `TokenError` (a rejected token request) and `NetworkError` (a failure of the network) are
// payloads found with `As<T>()` anywhere in an error's cause tree. Their texts never hold a
// token, a password or the client secret.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace qb::auth {

// "auth: no local session": nothing is stored, or the stored session has no access token.
// Business calls give it without sending anything; a rejected refresh also matches it.
const Error& ErrNoSession();
// "auth: OAuth client credentials not configured": the client id or secret is empty, so no
// token request is sent.
const Error& ErrClientCredentialsMissing();

// A token request that the endpoint refused, or a 2xx answer that held no access token.
struct TokenError {
  std::string endpoint;  // the token URL
  int http_status = 0;
  int64_t code = 0;        // business code from the answer's "code" member
  std::string oauth_code;  // the answer's "error" member
  std::string message;
  std::string content_type;  // the answer's Content-Type header
  int64_t body_len = 0;      // answer length in bytes
  std::string body;          // excerpt of at most 512 characters; empty for a 2xx answer
  int64_t elapsed_ms = 0;    // from sending to the end of reading

  // "auth: token rejected (code %d): %s", "auth: token rejected (HTTP %d): %s",
  // "auth: token rejected (HTTP %d, body withheld)" or "auth: token rejected (HTTP %d, empty body)".
  std::string Error() const;
  // True when the captcha caused the refusal: the lower-cased message and OAuth code mention
  // "captcha", "verify_captcha", "验证码", "人机" or "滑块".
  bool IsCaptcha() const;
};

// A failure of the network itself (no connection, a name that does not resolve, a reset or
// dropped connection, a time-out): no HTTP answer was read, and trying again may succeed.
struct NetworkError {
  std::string op;                // "token" for a token request, "request" for a business call
  std::string url;               // scheme, host and path only
  bool timeout = false;          // the failure was a time-out
  qb::Error err{std::string()};  // the cause, also the error's only cause

  // "auth: network %s failed (%s): %v"
  std::string Error() const;
  const qb::Error& Unwrap() const { return err; }
};

// The error carrying `e` as its payload, with the text of `e.Error()`.
qb::Error MakeTokenError(TokenError e);

// Classifies a failed exchange: an error that holds a failure of the network itself
// (http::IsNetworkFailure, and no cancellation or passed deadline of the context) becomes a
// NetworkError for `op` and `url` (reduced to scheme, host and path); any other error, a
// refused certificate among them, is returned unchanged.
qb::Error WrapNetwork(std::string_view op, std::string_view url, const qb::Error& err);

// True when `e` holds a TokenError whose OAuth code or message says the refresh token was
// refused ("invalid_grant" or "invalid_token").
bool IsRefreshTokenRejected(const qb::Error& e);

}  // namespace qb::auth
