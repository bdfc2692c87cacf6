// The token endpoint's wire forms: the request body, the lenient reading of an answer, the
// details of a refusal, and excerpts of answers that are safe to log.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "auth/errors.h"
#include "auth/tokens.h"

namespace qb::auth::wire {

// The JSON body of a token request: "grant_type" always, then "username", "password",
// "refresh_token" and "captchaVerifyParam", each left out when empty.
std::string TokenRequestBody(std::string_view grant, std::string_view username, std::string_view password,
                             std::string_view refresh_token, std::string_view captcha);

// The tokens of an answer: its top level, else its "data" member, read in either the snake-case
// or the camel-case member names (snake case wins). Nothing when neither level decodes to an
// access token. expires_at is left 0.
std::optional<Tokens> ParseTokens(std::string_view answer);

// The refusal details of an answer (endpoint, status, codes, message, body length and excerpt).
// A 2xx answer is never excerpted, since it may carry tokens.
TokenError TokenErrorOf(std::string_view answer, int status, std::string_view url);

// Tabs and line breaks become blanks, other control characters are dropped, surrounding white
// space is trimmed; a text longer than `n` characters is cut to `n` followed by "…".
std::string Snippet(std::string_view body, size_t n);

// A JSON answer with every member whose name holds "token", "secret" or "password" blanked, at
// any depth; any other text as it is.
std::string RedactSecrets(std::string_view body);

}  // namespace qb::auth::wire
