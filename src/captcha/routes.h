// The routes of one captcha page session.
//
//   "/"    any method: the slider page (403 "invalid link" without the session's token)
//   "/cb"  POST only (405 "method not allowed"): checks the token (403 "invalid link"), reads
//          the URL-encoded body (400 "bad form" when it does not decode), takes the trimmed
//          captchaVerifyParam (400 "missing captchaVerifyParam" when blank), offers it to the
//          result slot and answers 200 with the done page, also when the offer is dropped
//   other  404 "404 page not found"
//
// The token is the query parameter "t" of the request line; it is compared in constant time.
// Error answers are plain texts. The handlers never block.
#pragma once

#include <httplib.h>

#include <string_view>

#include "captcha/pages.h"
#include "captcha/result_slot.h"

namespace qb::captcha {

// The largest callback body read; a larger one is answered "bad form".
inline constexpr size_t kMaxFormBytes = 1 << 20;

// True when `query` (the text after "?") holds a non-empty "t" equal to `token`.
bool TokenMatches(std::string_view query, std::string_view token);

// Installs the routes on `server`. `settings` and `slot` must outlive the server's serving.
void InstallRoutes(httplib::Server& server, const PageSettings& settings, ResultSlot& slot);

}  // namespace qb::captcha
