// URL texts: escaping the way Go's net/url does, and reducing a URL for logs and errors.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace qb::http {

// Escapes a path so it can be placed in a URL: unreserved characters and "/$&+,:;=@" stay,
// every other byte becomes %XX (upper-case hex).
std::string EscapePath(std::string_view path);
// Escapes a text for a query (blank becomes "+").
std::string QueryEscape(std::string_view s);
// "a=1&b=2" with keys sorted and both sides escaped.
std::string EncodeQuery(const std::map<std::string, std::string>& values);
// Decodes %XX sequences; "+" stays "+" (path semantics). Gives false for a malformed escape.
bool PercentDecode(std::string_view in, std::string& out);

struct UrlParts {
  std::string scheme;
  std::string userinfo;
  std::string host;  // with the port, as written
  std::string path;
  std::string query;
  std::string fragment;
};
// Splits an absolute URL; false when it has no scheme or no host.
bool SplitURL(std::string_view url, UrlParts& parts);
// Scheme, "://", host and path only (no user information, query or fragment); a URL that does
// not split, or has no host, is given whole.
std::string RedactURL(std::string_view url);

}  // namespace qb::http
