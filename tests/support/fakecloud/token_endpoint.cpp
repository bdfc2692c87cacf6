/*
 * Answers token requests in stages: method, client credentials, headers and body are checked
 * first, then the grant is applied to the shared model and token book under the context's lock.
 * Both grants end in a token pair, which is rendered in the shape the exchange asks for. Most
 * refusals are OAuth error bodies; a rejected captcha and missing client credentials are answered
 * differently.
 */
#include "fakecloud/token_endpoint.h"

#include <array>

#include "base/crypto.h"
#include "base/strings.h"
#include "fakecloud/body_schema.h"
#include "fakecloud/gateway_checks.h"

namespace qb::fakecloud {
namespace {

// Which of the other members a request needs depends on its grant, so HandleToken tests them for
// empty text itself.
constexpr std::array<MemberSpec, 5> kTokenRequest = {{
    {"grant_type", JsonType::kString, true},
    {"username", JsonType::kString, false},
    {"password", JsonType::kString, false},
    {"refresh_token", JsonType::kString, false},
    {"captchaVerifyParam", JsonType::kString, false},
}};

Answer OAuthError(int status, std::string_view code, std::string_view description) {
  json::Json body = {{"error", std::string(code)}, {"error_description", std::string(description)}};
  return Answer{status, json::Dump(body), "application/json", {}};
}

// The service reports a failed captcha inside an HTTP 200 envelope.
Answer CaptchaRejected() {
  json::Json body = {{"code", 500}, {"msg", "验证码校验失败，请重新完成滑块验证"}, {"data", nullptr}};
  return Answer{200, json::Dump(body), "application/json", {}};
}

// An empty result passes only under kOptional, but one that is sent has to match even then: with
// `captcha_accept` {"a"}, "b" is refused under either policy. With an empty list any non-empty
// result passes.
bool CaptchaAccepted(const Options& options, const std::string& param) {
  if (param.empty()) return options.captcha == CaptchaPolicy::kOptional;
  if (options.captcha_accept.empty()) return true;
  for (const std::string& ok : options.captcha_accept) {
    if (ConstantTimeEqual(ok, param)) return true;
  }
  return false;
}

// "data_camel" wraps camel-case members in a code/msg/data envelope, and "no_refresh_token" leaves
// the refresh token out of the flat body. Any other shape, including none, gives the plain OAuth
// body.
Answer Tokens(const TokenPair& pair, const std::string& shape) {
  bool with_refresh = shape != "no_refresh_token";
  json::Json body;
  if (shape == "data_camel") {
    json::Json data = {{"accessToken", pair.access_token},
                       {"tokenType", "bearer"},
                       {"expiresIn", pair.expires_in},
                       {"scope", "all"}};
    if (with_refresh) data["refreshToken"] = pair.refresh_token;
    body = {{"code", 200}, {"msg", "success"}, {"data", data}};
  } else {
    body = {{"access_token", pair.access_token},
            {"token_type", "bearer"},
            {"expires_in", pair.expires_in},
            {"scope", "all"}};
    if (with_refresh) body["refresh_token"] = pair.refresh_token;
  }
  return Answer{200, json::Dump(body), "application/json", {{"Cache-Control", "no-store"}}};
}

// What the journal keeps of a token request: never the password digest, a token or the captcha.
std::string JournalBody(const json::Json& body) {
  // Lengths and presence are enough to tell requests apart: a well-formed password digest shows up
  // as a `password_len` of 32.
  json::Json kept = {{"grant_type", TextOf(body, "grant_type")},
                     {"username", TextOf(body, "username")},
                     {"password_len", TextOf(body, "password").size()},
                     {"has_refresh_token", !TextOf(body, "refresh_token").empty()},
                     {"captcha_len", TextOf(body, "captchaVerifyParam").size()}};
  return json::Dump(kept);
}

// Upper-case digits are refused too, so a client that sends the right digest in the wrong case
// fails to sign in.
bool IsLowerHexMd5(std::string_view s) {
  if (s.size() != 32) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

Answer HandleToken(ServerContext& ctx, Exchange& ex) {
  const httplib::Request& req = ex.req;
  if (req.method != "POST") return OAuthError(405, "invalid_request", "method not allowed");
  switch (CheckClientBasic(ctx.options, req)) {
    case ClientAuth::kMissing:
      // Without credentials the answer is a bare Basic challenge with no JSON body, unlike the
      // wrong-credentials case below.
      return Answer{401, "", "", {{"WWW-Authenticate", "Basic realm=\"oauth2/client\""}}};
    case ClientAuth::kWrong:
      return OAuthError(401, "invalid_client", "Bad client credentials");
    case ClientAuth::kValid:
      break;
  }
  if (!AcceptLanguageValid(req)) return OAuthError(400, "invalid_request", "Accept-Language must be zh-CN or en-US");
  if (!IsJsonContentType(req.get_header_value("Content-Type"))) {
    return OAuthError(400, "invalid_request", "Content-Type must be application/json");
  }
  auto body = json::Parse(req.body);
  if (!body) return OAuthError(400, "invalid_request", "request body is not JSON");
  if (auto problem = CheckMembers(*body, kTokenRequest)) return OAuthError(400, "invalid_request", *problem);
  // Set only once the members are checked, and before the grant is judged, so refused sign-ins are
  // journaled as well.
  ex.journal_body = JournalBody(*body);

  std::string grant = TextOf(*body, "grant_type");
  // Taken after parsing, so the lock covers only state access. It is held until return because
  // `account` points to an entry of the model and TokenBook does no locking of its own.
  std::lock_guard lock(ctx.mu);
  if (grant == "password") {
    std::string username = TextOf(*body, "username");
    std::string password = TextOf(*body, "password");
    if (username.empty() || password.empty()) {
      return OAuthError(400, "invalid_request", "username and password are required");
    }
    // Comes before the account lookup, so a rejected captcha reveals nothing about the name or
    // password.
    if (!CaptchaAccepted(ctx.options, TextOf(*body, "captchaVerifyParam"))) return CaptchaRejected();
    const Account* account = ctx.model.FindAccountByName(username);
    // The password travels as the lower-case hex MD5 of what the user typed.
    bool ok = account != nullptr && IsLowerHexMd5(password) &&
              ConstantTimeEqual(password, HexEncode(Md5(account->password)));
    // An unknown name, a malformed digest and a wrong password share one answer, so the client
    // cannot tell which it was.
    if (!ok) return OAuthError(400, "invalid_grant", "用户名或密码错误");
    return Tokens(ctx.tokens.Issue(account->id, ctx.Now()), ex.shape);
  }
  if (grant == "refresh_token") {
    std::string refresh = TextOf(*body, "refresh_token");
    if (refresh.empty()) return OAuthError(400, "invalid_request", "refresh_token is required");
    // When the answer will omit the refresh token, the old one has to stay valid; rotating it
    // would leave the client with a dead token and no replacement.
    bool rotate = ex.shape != "no_refresh_token";
    auto pair = ctx.tokens.Refresh(refresh, ctx.Now(), rotate);
    if (!pair) return OAuthError(400, "invalid_grant", "Invalid refresh token");
    return Tokens(*pair, ex.shape);
  }
  return OAuthError(400, "unsupported_grant_type", "Unsupported grant type");
}

}  // namespace qb::fakecloud
