// The object-storage header signature (version 1) as the storage service checks it:
// Base64(HMAC-SHA1(secret, string to sign)) with the string to sign built from the verb,
// Content-MD5, Content-Type, Date, the canonicalized "x-oss-" headers and the canonical resource.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qb::fakecloud {

struct OssSignedParts {
  std::string verb;
  std::string content_md5;   // header value as received, "" when absent
  std::string content_type;  // header value as received, "" when absent
  std::string date;          // header value as received
  // Every request header (any case); only those whose lower-case name begins with "x-oss-" count.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string bucket;
  std::string key;  // decoded object key, without the leading "/"
};

// "VERB\nMD5\nTYPE\nDATE\n" + one "name:value\n" per x-oss- header (lower-case names, values
// trimmed, sorted by name, repeated names joined with ",") + "/bucket/key".
std::string OssStringToSign(const OssSignedParts& parts);
std::string OssSignature(std::string_view secret, std::string_view string_to_sign);

// Parses the HTTP date form "Sun, 06 Nov 1994 08:49:37 GMT" (IMF-fixdate); nullopt otherwise.
std::optional<std::chrono::system_clock::time_point> ParseHttpDate(std::string_view text);

}  // namespace qb::fakecloud
