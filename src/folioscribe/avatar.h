// Where a profile's avatar is fetched from. The avatar text comes from the server and the
// address is fetched without credentials, so only the object-storage provider's hosts, or the
// storage endpoint handed out with the temporary credentials, are accepted.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "folioscribe/types.h"

namespace qb::folioscribe {

// The object-storage provider's public service domain.
inline constexpr std::string_view kOSSPublicDomain = "aliyuncs.com";

// True when `host` (trimmed, lower-cased; empty or holding "/", "@" or "\" is refused) ends
// with "." and the provider's public domain, or equals one of `endpoints` or ends with "."
// and one (each trimmed, lower-cased, its port removed; empty ones ignored).
bool IsOSSHost(std::string_view host, const std::vector<std::string>& endpoints);

// The URL to download the avatar `avatar` from, or "" when there is none (an empty text).
// `sts` fetches the temporary credentials; it is called only when the avatar is an object key
// or a URL on a host that only the storage endpoint can vouch for. Errors:
//   "folioscribe: avatar url invalid: %w"             (a URL that does not parse)
//   "folioscribe: avatar url rejected: %q"            (not https, no host, user information)
//   "folioscribe: avatar host not verifiable: %w"     (the credentials could not be fetched)
//   "folioscribe: avatar url host not allowed: %q"
//   "folioscribe: avatar object key invalid: %q"      (a key holding "?", "#" or "..")
//   the credentials' error, unchanged, for an object key
//   "folioscribe: avatar url unavailable (bucket=%q endpoint=%q)"
Result<std::string> AvatarTarget(std::string_view avatar, const std::function<Result<StsCredentials>()>& sts);

}  // namespace qb::folioscribe
