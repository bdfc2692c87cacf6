// The signed PUT of one object: URL, headers and the header signature (version 1: HMAC-SHA1
// over the string to sign, sent as "Authorization: OSS <key id>:<signature>").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/timefmt.h"
#include "folioscribe/types.h"
#include "http/client.h"

namespace qb::folioscribe {

struct SignedPut {
  // Method, URL and headers; the body is attached by the caller. `body_size` is the size when
  // above 0, else -1 (sent without a declared length).
  http::Request request;
  // What was signed, lines joined by "\n".
  std::string string_to_sign;
};

// Builds the request for `key` (leading "/" removed and checked) with the credentials and
// target, the Content-MD5 (may be empty), the content type (empty: "application/octet-stream")
// and the Date of `now`. Credential values are trimmed; errors:
//   "oss: incomplete STS credentials (accessKeyId/accessKeySecret missing)"
//   "oss: STS credential %s contains control characters"   (the member's name, never its value)
//   "oss: STS response missing upload target (bucket=%q endpoint=%q); server must return ..."
//   "oss: STS response holds an invalid upload target (bucket=%q endpoint=%q)"
//   the object key's error (ValidateObjectKey)
Result<SignedPut> BuildSignedPut(const StsCredentials& creds, std::string_view key, int64_t size,
                                 std::string_view content_md5, std::string_view content_type, SystemTime now);

// Standard Base64 of HMAC-SHA1(secret, string_to_sign).
std::string SignV1(std::string_view secret, std::string_view string_to_sign);

}  // namespace qb::folioscribe
