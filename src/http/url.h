// URL texts: escaping the way Go's net/url does, whether an address can take a request, and
// reducing an address for logs and errors.
#pragma once

#include <map>
#include <optional>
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

// Why `url` cannot take a request as it is written, in English and naming no part of it but its
// scheme (any other part may be a piece of a password); nullopt when it is an http or https URL
// with a host that the transport reads as SplitURL does. Refused: a blank or a control character, a "%" that does not
// begin two hex digits, no scheme or no host, a scheme other than http and https, user
// information holding an unencoded "@" (the transport ends it at its first "@", SplitURL at its
// last), a host that is not ASCII (international names are not converted), a port that is not a
// number from 1 to 65535.
std::optional<std::string> URLFault(std::string_view url);

// The address as it may be shown in a log line, an error or a sentence, without the user
// information that may hold a password:
// - a usable URL (URLFault gives nullopt) shows its scheme, "://", host and path, without user
//   information, query or fragment;
// - any other text keeps its leading scheme with the "/" after it (when it begins with them) and
//   loses everything after them up to its last "@" (or "＠", "﹫", "%40", which are typed in its
//   place), then everything from the first "?" or "#"; then, when it began with a scheme, a ":"
//   in what is left of its authority (up to the first "/") that is followed by anything but a
//   port's digits starts a password whose "@" is missing: it is dropped with all after it.
//   A password holding "/", "?", "#" or "@" may end anywhere before that last "@"; such a text
//   takes no request, so showing too little of it costs nothing.
// Control characters are left as they are: a caller that prints the address quotes it.
std::string RedactURL(std::string_view url);

}  // namespace qb::http
