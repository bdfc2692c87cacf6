#include "auth/errors.h"

#include <array>

#include "base/context.h"
#include "base/strings.h"
#include "http/client.h"
#include "http/url.h"

namespace qb::auth {

const Error& ErrNoSession() {
  static const Error e("auth: no local session");
  return e;
}

const Error& ErrClientCredentialsMissing() {
  static const Error e("auth: OAuth client credentials not configured");
  return e;
}

std::string TokenError::Error() const {
  if (!message.empty() && code != 0) return Sprintf("auth: token rejected (code %d): %s", code, message);
  if (!message.empty()) return Sprintf("auth: token rejected (HTTP %d): %s", http_status, message);
  if (body_len != 0 && !body.empty()) return Sprintf("auth: token rejected (HTTP %d): %s", http_status, body);
  // A 2xx answer is never excerpted: it may hold tokens.
  if (body_len != 0) return Sprintf("auth: token rejected (HTTP %d, body withheld)", http_status);
  return Sprintf("auth: token rejected (HTTP %d, empty body)", http_status);
}

bool TokenError::IsCaptcha() const {
  static constexpr std::array<std::string_view, 5> kWords = {"captcha", "verify_captcha", "验证码", "人机", "滑块"};
  std::string low = ToLowerASCII(message + " " + oauth_code);
  for (std::string_view w : kWords) {
    if (low.find(w) != std::string::npos) return true;
  }
  return false;
}

std::string NetworkError::Error() const { return Sprintf("auth: network %s failed (%s): %v", op, url, err); }

qb::Error MakeTokenError(TokenError e) {
  std::string text = e.Error();
  return qb::Error::Typed(std::move(e), std::move(text));
}

namespace {
// A failure of the network itself; a cancelled or expired context is the caller's doing, and a
// refused certificate or a malformed request would fail the same way again, so both stay as
// they are.
bool IsNetworkFailure(const qb::Error& err) { return !IsContextError(err) && http::IsNetworkFailure(err); }
}  // namespace

qb::Error WrapNetwork(std::string_view op, std::string_view url, const qb::Error& err) {
  if (!IsNetworkFailure(err)) return err;
  NetworkError n{std::string(op), http::RedactURL(url), http::IsTimeout(err), err};
  std::string text = n.Error();
  return qb::Error::Typed(std::move(n), std::move(text), {err});
}

bool IsRefreshTokenRejected(const qb::Error& e) {
  const TokenError* te = e.As<TokenError>();
  if (te == nullptr) return false;
  std::string low = ToLowerASCII(te->oauth_code + " " + te->message);
  return low.find("invalid_grant") != std::string::npos || low.find("invalid_token") != std::string::npos;
}

}  // namespace qb::auth
