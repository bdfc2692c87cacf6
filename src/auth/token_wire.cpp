/*
 * Writes the JSON body of a token request and reads the answer, as tokens or as a refusal. Both
 * readers use ReadText and ReadInt, but differently: DecodeWire gives up on a level at the first
 * member of the wrong type, while TokenErrorOf ignores such failures and keeps what it could read.
 * Error excerpts pass through RedactSecrets before Snippet shortens them, because a document cut
 * short would no longer parse and its secret members could not be found.
 */
#include "auth/token_wire.h"

#include <array>

#include "base/json.h"
#include "base/strings.h"

namespace qb::auth::wire {

// Empty arguments are left out, so a refresh sends just grant_type and refresh_token.
std::string TokenRequestBody(std::string_view grant, std::string_view username, std::string_view password,
                             std::string_view refresh_token, std::string_view captcha) {
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  doc["grant_type"] = std::string(grant);
  if (!username.empty()) doc["username"] = std::string(username);
  if (!password.empty()) doc["password"] = std::string(password);
  if (!refresh_token.empty()) doc["refresh_token"] = std::string(refresh_token);
  if (!captcha.empty()) doc["captchaVerifyParam"] = std::string(captcha);
  // The replace handler turns invalid UTF-8 into the replacement character; the library's default
  // would throw.
  return doc.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

namespace {

// Both spellings of every member a token answer may use.
struct TokensWire {
  std::string access_token, access_token_camel;
  std::string refresh_token, refresh_token_camel;
  int64_t expires_in = 0, expires_in_camel = 0;
  std::string token_type, token_type_camel;
  std::string scope;
};

// A missing member is success and leaves out as it was; a wrong type gives false, also without
// touching out.
bool ReadText(const json::Json& doc, std::string_view name, std::string& out) {
  const json::Json* m = json::MemberNotNull(doc, name);
  if (m == nullptr) return true;
  if (!m->is_string()) return false;
  out = m->get<std::string>();
  return true;
}

bool ReadInt(const json::Json& doc, std::string_view name, int64_t& out) {
  const json::Json* m = json::MemberNotNull(doc, name);
  if (m == nullptr) return true;
  // 3600.0 and a quoted 3600 both fail; the number must be written as an integer to pass.
  if (!m->is_number_integer()) return false;
  out = m->get<int64_t>();
  return true;
}

// Decodes strictly: a member of the wrong type (a lifetime in quotes, for one) fails the whole
// level, so a half-read answer is never taken for tokens.
std::optional<TokensWire> DecodeWire(const json::Json& doc) {
  TokensWire w;
  if (doc.is_null()) return w;
  if (!doc.is_object()) return std::nullopt;
  bool ok = ReadText(doc, "access_token", w.access_token) && ReadText(doc, "accessToken", w.access_token_camel) &&
            ReadText(doc, "refresh_token", w.refresh_token) && ReadText(doc, "refreshToken", w.refresh_token_camel) &&
            ReadInt(doc, "expires_in", w.expires_in) && ReadInt(doc, "expiresIn", w.expires_in_camel) &&
            ReadText(doc, "token_type", w.token_type) && ReadText(doc, "tokenType", w.token_type_camel) &&
            ReadText(doc, "scope", w.scope);
  if (!ok) return std::nullopt;
  return w;
}

const std::string& FirstNonEmpty(const std::string& a, const std::string& b) { return a.empty() ? b : a; }

std::optional<Tokens> TokensOf(const std::optional<TokensWire>& w) {
  if (!w) return std::nullopt;
  Tokens t;
  t.access_token = FirstNonEmpty(w->access_token, w->access_token_camel);
  if (t.access_token.empty()) return std::nullopt;
  t.refresh_token = FirstNonEmpty(w->refresh_token, w->refresh_token_camel);
  // Zero counts as absent: expires_in 0 with expiresIn 7200 gives 7200.
  t.expires_in = w->expires_in != 0 ? w->expires_in : w->expires_in_camel;
  t.token_type = FirstNonEmpty(w->token_type, w->token_type_camel);
  t.scope = w->scope;
  return t;
}

bool Is2xx(int status) { return status >= 200 && status < 300; }

// Matches inside the lower-cased name, so accessToken is caught, and token_type as well.
bool NamesSecret(const std::string& name) {
  static constexpr std::array<std::string_view, 3> kWords = {"token", "secret", "password"};
  std::string low = ToLowerASCII(name);
  for (std::string_view w : kWords) {
    if (low.find(w) != std::string::npos) return true;
  }
  return false;
}

// Blanks secret members in place; true when anything was blanked.
bool Blank(nlohmann::ordered_json& value) {
  bool changed = false;
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (NamesSecret(it.key())) {
        // An empty string is left alone so that changed stays false and RedactSecrets can return
        // the text as received; a number or object under such a name is replaced whole.
        if (!(it.value().is_string() && it.value().get_ref<const std::string&>().empty())) {
          it.value() = "";
          changed = true;
        }
      } else {
        // The call stands left of the || because, the other way round, short-circuiting would skip
        // the remaining members after the first change.
        changed = Blank(it.value()) || changed;
      }
    }
  } else if (value.is_array()) {
    for (auto& element : value) changed = Blank(element) || changed;
  }
  return changed;
}

}  // namespace

// Tries the top level, then data: an answer with code 0 and accessToken inside data has no token
// on top and succeeds on the second try.
std::optional<Tokens> ParseTokens(std::string_view answer) {
  auto doc = json::Parse(answer);
  if (!doc) return std::nullopt;
  if (auto t = TokensOf(DecodeWire(*doc))) return t;
  if (!doc->is_object()) return std::nullopt;
  const json::Json* data = json::MemberNotNull(*doc, "data");
  if (data == nullptr) return std::nullopt;
  return TokensOf(DecodeWire(*data));
}

TokenError TokenErrorOf(std::string_view answer, int status, std::string_view url) {
  TokenError e;
  e.endpoint = std::string(url);
  e.http_status = status;
  e.body_len = static_cast<int64_t>(answer.size());
  std::string msg, message;
  if (auto doc = json::Parse(answer); doc && doc->is_object()) {
    // Members of the wrong type are skipped one by one; the others still count.
    std::string description;
    (void)ReadInt(*doc, "code", e.code);
    (void)ReadText(*doc, "error", e.oauth_code);
    (void)ReadText(*doc, "msg", msg);
    (void)ReadText(*doc, "message", message);
    (void)ReadText(*doc, "error_description", description);
    // The first non-empty text wins: error invalid_grant with error_description expired gives the
    // message expired, while oauth_code keeps invalid_grant.
    for (const std::string* candidate : {&msg, &message, &description, &e.oauth_code}) {
      if (!candidate->empty()) {
        e.message = *candidate;
        break;
      }
    }
  }
  if (!Is2xx(status) && !answer.empty()) {
    std::string safe = RedactSecrets(answer);
    if (e.message.empty()) e.message = Snippet(safe, 256);
    e.body = Snippet(safe, 512);
  }
  return e;
}

// Counts characters, not bytes, after control characters are dropped and the ends trimmed; abcdef
// with n 3 gives abc….
std::string Snippet(std::string_view body, size_t n) {
  std::string mapped;
  mapped.reserve(body.size());
  for (size_t i = 0; i < body.size();) {
    size_t size = 0;
    char32_t r = DecodeRune(body, i, &size);
    i += size;
    // Line breaks and tabs become spaces, so words stay apart and the excerpt fits on one line.
    if (r == '\t' || r == '\n' || r == '\r') {
      mapped += ' ';
    } else if (r < 32 || r == 127) {
      continue;
    } else {
      AppendRune(mapped, r);
    }
  }
  std::string_view trimmed = TrimSpace(mapped);
  if (RuneCount(trimmed) <= n) return std::string(trimmed);
  std::string out;
  size_t i = 0;
  for (size_t count = 0; count < n; ++count) {
    size_t size = 0;
    AppendRune(out, DecodeRune(trimmed, i, &size));
    i += size;
  }
  return out + "…";
}

std::string RedactSecrets(std::string_view body) {
  // Cleaned first because the parser rejects invalid UTF-8, and one bad byte would keep the
  // members from being examined.
  std::string clean = ToValidUTF8(body);
  auto doc = nlohmann::ordered_json::parse(clean, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded() || !Blank(doc)) return std::string(body);
  return doc.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace qb::auth::wire
