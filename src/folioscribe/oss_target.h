// Checks on where an object goes: the storage endpoint and bucket handed out with temporary
// credentials, and the object key. Values that reach a URL's host or path pass through here.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace qb::folioscribe {

// The endpoint trimmed of white space, without one leading "https://" and then one leading
// "http://" (both compared exactly), and without trailing "/".
std::string NormalizeEndpoint(std::string_view endpoint);

// A bucket name usable as the first label of a host name: 1 to 63 letters, digits or "-".
bool ValidBucketName(std::string_view bucket);
// A normalised endpoint usable as the rest of a host name: dot-separated labels of letters,
// digits and "-", optionally followed by ":" and a port number.
bool ValidEndpoint(std::string_view endpoint);

// An object key as the uploader accepts it (without leading "/"). Errors, in this order:
//   "oss: empty object key"
//   "oss: object key has leading/trailing space: %q"
//   "oss: object key contains illegal character (\ ? # %): %q"
//   "oss: object key contains control character: %q"
//   "oss: object key contains empty or relative path segment: %q"
Result<> ValidateObjectKey(std::string_view key);

// True for a code point below 32 or 127.
bool HasControlChar(std::string_view s);

}  // namespace qb::folioscribe
