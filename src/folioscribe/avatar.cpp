/*
 * Turns avatar text into an https download address, or an empty one for empty text. Text starting
 * with a URL scheme has its host checked against the storage domains and is rebuilt from its
 * parsed parts; other text is taken as an object key and joined to the bucket and endpoint from
 * the credentials. Credentials are fetched through the callback as late as possible, after the
 * checks that can do without them.
 */
#include "folioscribe/avatar.h"

#include "base/strings.h"
#include "folioscribe/oss_target.h"
#include "http/url.h"

namespace qb::folioscribe {
namespace {

// Text holding "]" is returned whole, because the colons of a bracketed IPv6 address are not port
// separators.
std::string_view WithoutPort(std::string_view host) {
  size_t colon = host.rfind(':');
  if (colon == std::string_view::npos || host.find(']') != std::string_view::npos) return host;
  return host.substr(0, colon);
}

// The dot test keeps the match on a label boundary: for the domain "b.c", "a.b.c" passes and
// "ab.c" does not. The size test comes first so that the index cannot go below zero.
bool EndsWithDomain(std::string_view host, std::string_view domain) {
  return host == domain || (host.size() > domain.size() && HasSuffix(host, domain) &&
                            host[host.size() - domain.size() - 1] == '.');
}

// Percent-encodes the bytes that may not stand in a URL's path or query as they are.
std::string EscapeLoose(std::string_view s) {
  // "%" is left out so that escapes already present survive: "a%20b" stays as it is, while "a b"
  // becomes "a%20b".
  static constexpr std::string_view kUnsafe = " \"<>\\^`{|}";
  std::string out;
  for (unsigned char c : s) {
    if (c < 0x21 || c >= 0x7f || kUnsafe.find(static_cast<char>(c)) != std::string_view::npos) {
      static constexpr char kHex[] = "0123456789ABCDEF";
      out += {'%', kHex[c >> 4], kHex[c & 15]};
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

Result<std::string> FromURL(std::string_view text, const std::function<Result<StsCredentials>()>& sts) {
  http::UrlParts parts;
  if (HasControlChar(text)) {
    return Fail(Errorf("folioscribe: avatar url invalid: %w", Errorf("parse %q: invalid control character in URL", text)));
  }
  if (!http::SplitURL(text, parts)) {
    return Fail(Errorf("folioscribe: avatar url invalid: %w", Errorf("parse %q: missing host", text)));
  }
  if (parts.scheme != "https" || parts.host.empty() || !parts.userinfo.empty()) {
    return Fail(Errorf("folioscribe: avatar url rejected: %q", text));
  }
  std::string authority = ToLowerASCII(parts.host);
  std::string host(WithoutPort(authority));
  // The host reaches the HTTP client as it stands: only host-name characters may be in it.
  bool allowed = ValidEndpoint(authority) && IsOSSHost(host, {});
  // The public domain was tried first with no endpoints, so credentials are fetched just for a
  // well-formed host that did not match it.
  if (!allowed && ValidEndpoint(authority)) {
    auto creds = sts();
    if (!creds) return Fail(Errorf("folioscribe: avatar host not verifiable: %w", creds.error()));
    allowed = IsOSSHost(host, {NormalizeEndpoint(creds->endpoint)});
  }
  if (!allowed) return Fail(Errorf("folioscribe: avatar url host not allowed: %q", host));
  // The address is built from the authority that was checked, port included, not from the original
  // text, so the host fetched is the host approved.
  std::string url = "https://" + authority + EscapeLoose(parts.path);
  if (!parts.query.empty()) url += "?" + EscapeLoose(parts.query);
  return url;
}

Result<std::string> FromObjectKey(std::string_view text, const std::function<Result<StsCredentials>()>& sts) {
  std::string_view key = text;
  while (!key.empty() && key.front() == '/') key.remove_prefix(1);
  // This runs before the credentials are fetched, so a bad key costs no request. A "?" or "#"
  // would end the path early, and ".." is refused even inside a name such as "a..b".
  if (key.find_first_of("?#") != std::string_view::npos || key.find("..") != std::string_view::npos) {
    return Fail(Errorf("folioscribe: avatar object key invalid: %q", key));
  }
  auto creds = sts();
  if (!creds) return Fail(creds.error());
  std::string bucket = TrimSpaceCopy(creds->bucket);
  std::string endpoint = NormalizeEndpoint(creds->endpoint);
  // Both become the host name: anything but host-name characters could point elsewhere.
  if (!ValidBucketName(bucket) || !ValidEndpoint(endpoint)) {
    return Fail(Errorf("folioscribe: avatar url unavailable (bucket=%q endpoint=%q)", bucket, endpoint));
  }
  return Sprintf("https://%s.%s/%s", bucket, endpoint, http::EscapePath(key));
}

}  // namespace

bool IsOSSHost(std::string_view host, const std::vector<std::string>& endpoints) {
  std::string h = ToLowerASCII(TrimSpace(host));
  if (h.empty() || h.find_first_of("/@\\") != std::string::npos) return false;
  if (EndsWithDomain(h, kOSSPublicDomain) && h != kOSSPublicDomain) return true;
  for (const std::string& e : endpoints) {
    std::string endpoint(WithoutPort(ToLowerASCII(TrimSpace(e))));
    // The empty test matters because a host ending in a dot would otherwise match an empty domain.
    if (!endpoint.empty() && EndsWithDomain(h, endpoint)) return true;
  }
  return false;
}

Result<std::string> AvatarTarget(std::string_view avatar, const std::function<Result<StsCredentials>()>& sts) {
  std::string_view text = TrimSpace(avatar);
  if (text.empty()) return std::string();
  // Plain http is sent to FromURL too, where the scheme check rejects it; otherwise it would be
  // read as an object key.
  if (HasPrefix(text, "https://") || HasPrefix(text, "http://")) return FromURL(text, sts);
  return FromObjectKey(text, sts);
}

}  // namespace qb::folioscribe
