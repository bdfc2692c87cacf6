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
// The address as it may be shown in a log line, an error or a sentence: scheme, "://", host and
// path only, without user information (which may hold a password), query or fragment. A text
// that does not split as a URL loses the same parts where it holds them: everything of its
// authority up to its last "@" (the authority being what follows a "scheme://", or the text's
// start, up to the first "/", "?" or "#"), and everything from the first "?" or "#" after it.
// Control characters are left as they are: a caller that prints the address quotes it.
std::string RedactURL(std::string_view url);

}  // namespace qb::http
