#include "http/url.h"

#include <algorithm>
#include <cctype>

#include "base/format.h"
#include "base/strings.h"

namespace qb::http {

namespace {
bool Unreserved(unsigned char c) {
  return std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~';
}

void AppendEscaped(std::string& out, unsigned char c) {
  static const char* hex = "0123456789ABCDEF";
  out.push_back('%');
  out.push_back(hex[c >> 4]);
  out.push_back(hex[c & 15]);
}
}  // namespace

std::string EscapePath(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (unsigned char c : path) {
    if (Unreserved(c) || c == '/' || c == '$' || c == '&' || c == '+' || c == ',' || c == ':' || c == ';' ||
        c == '=' || c == '@')
      out.push_back(static_cast<char>(c));
    else
      AppendEscaped(out, c);
  }
  return out;
}

std::string QueryEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (Unreserved(c)) out.push_back(static_cast<char>(c));
    else if (c == ' ') out.push_back('+');
    else AppendEscaped(out, c);
  }
  return out;
}

std::string EncodeQuery(const std::map<std::string, std::string>& values) {
  std::string out;
  for (const auto& [k, v] : values) {
    if (!out.empty()) out.push_back('&');
    out += QueryEscape(k);
    out.push_back('=');
    out += QueryEscape(v);
  }
  return out;
}

bool PercentDecode(std::string_view in, std::string& out) {
  out.clear();
  out.reserve(in.size());
  auto hexval = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '%') {
      out.push_back(in[i]);
      continue;
    }
    if (i + 2 >= in.size()) return false;
    int hi = hexval(in[i + 1]), lo = hexval(in[i + 2]);
    if (hi < 0 || lo < 0) return false;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return true;
}

bool SplitURL(std::string_view url, UrlParts& parts) {
  parts = UrlParts{};
  size_t colon = url.find("://");
  if (colon == std::string_view::npos || colon == 0) return false;
  for (size_t i = 0; i < colon; ++i) {
    unsigned char c = static_cast<unsigned char>(url[i]);
    if (!(std::isalnum(c) || c == '+' || c == '-' || c == '.')) return false;
  }
  parts.scheme = std::string(url.substr(0, colon));
  std::string_view rest = url.substr(colon + 3);
  size_t hash = rest.find('#');
  if (hash != std::string_view::npos) {
    parts.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  size_t q = rest.find('?');
  if (q != std::string_view::npos) {
    parts.query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  size_t slash = rest.find('/');
  std::string_view authority = slash == std::string_view::npos ? rest : rest.substr(0, slash);
  parts.path = slash == std::string_view::npos ? std::string() : std::string(rest.substr(slash));
  size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    parts.userinfo = std::string(authority.substr(0, at));
    authority = authority.substr(at + 1);
  }
  parts.host = std::string(authority);
  return !parts.host.empty();
}

namespace {

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// What keeps `port` (the text after a host's ":", possibly empty) from being a port; nullopt
// when it is one or is empty (the scheme's own port).
std::optional<std::string> PortFault(std::string_view port) {
  if (port.empty()) return std::nullopt;
  if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::string("the port is not a number");
  }
  int number = 0;
  for (char c : port) number = number * 10 + (c - '0');
  if (number < 1 || number > 65535) return std::string("the port is outside 1 to 65535");
  return std::nullopt;
}

// The length of a leading scheme, its ":" and the run of "/" after it; 0 when the text does not
// begin with a scheme followed by ":/".
size_t SchemeHeadLength(std::string_view text) {
  if (text.empty() || !std::isalpha(static_cast<unsigned char>(text[0]))) return 0;
  size_t i = 1;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (!(std::isalnum(c) || c == '+' || c == '-' || c == '.')) break;
    ++i;
  }
  if (i + 1 >= text.size() || text[i] != ':' || text[i + 1] != '/') return 0;
  ++i;
  while (i < text.size() && text[i] == '/') ++i;
  return i;
}

// What follows the last sign in `text` that may end user information: "@", the full-width "＠"
// and the small "﹫" that input methods type in its place, or "%40", its escape.
std::string_view AfterLastAtSign(std::string_view text) {
  size_t end = 0;
  for (std::string_view sign : {"@", "\uFF20", "\uFE6B", "%40"}) {
    if (const size_t at = text.rfind(sign); at != std::string_view::npos) end = std::max(end, at + sign.size());
  }
  return text.substr(end);
}

// The position of the ":" in `authority` that is followed by something other than a port's
// digits (a password whose "@" was lost); npos when there is none. The colons of a bracketed
// IPv6 address do not count.
size_t PasswordColon(std::string_view authority) {
  size_t from = 0;
  if (authority.starts_with('[')) {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::string_view::npos;
    from = close + 1;
  }
  const size_t colon = authority.find(':', from);
  if (colon == std::string_view::npos) return colon;
  const std::string_view after = authority.substr(colon + 1);
  return after.find_first_not_of("0123456789") == std::string_view::npos ? std::string_view::npos : colon;
}

// A text that takes no request, reduced as RedactURL says.
std::string RedactUnusable(std::string_view text) {
  const size_t head = SchemeHeadLength(text);
  std::string_view rest = AfterLastAtSign(text.substr(head));
  rest = rest.substr(0, rest.find_first_of("?#"));
  if (head > 0) {
    if (const size_t colon = PasswordColon(rest.substr(0, rest.find('/'))); colon != std::string_view::npos) {
      rest = rest.substr(0, colon);
    }
  }
  return std::string(text.substr(0, head)) + std::string(rest);
}

// URLFault, leaving in `parts` the address as SplitURL splits it (when it splits at all).
std::optional<std::string> FaultOf(std::string_view url, UrlParts& parts) {
  for (char c : url) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7f) return std::string("it holds a blank or a control character");
  }
  for (size_t at = url.find('%'); at != std::string_view::npos; at = url.find('%', at + 1)) {
    if (at + 2 >= url.size() || !IsHexDigit(url[at + 1]) || !IsHexDigit(url[at + 2])) {
      return std::string("a \"%\" in it does not begin two hex digits");
    }
  }
  if (!SplitURL(url, parts)) return std::string("it is no URL with a scheme and a host");
  const std::string scheme = ToLowerASCII(parts.scheme);
  if (scheme != "http" && scheme != "https") return Sprintf("the scheme %q is not http or https", parts.scheme);
  if (parts.userinfo.find('@') != std::string::npos) {
    return std::string("its user information holds an unencoded \"@\"");
  }
  // The host with its port: "name", "name:port", "[v6 address]" or "[v6 address]:port".
  std::string_view host = parts.host;
  std::string_view port;
  if (host.starts_with('[')) {
    const size_t close = host.find(']');
    if (close == std::string_view::npos || close == 1) return std::string("it has no host");
    std::string_view after = host.substr(close + 1);
    if (!after.empty() && !after.starts_with(':')) return std::string("it has no host");
    port = after.empty() ? after : after.substr(1);
    host = host.substr(0, close + 1);
  } else if (const size_t colon = host.find(':'); colon != std::string_view::npos) {
    port = host.substr(colon + 1);
    host = host.substr(0, colon);
  }
  if (host.empty()) return std::string("it has no host");
  for (char c : host) {
    if (static_cast<unsigned char>(c) >= 0x80) return std::string("its host name is not ASCII");
  }
  return PortFault(port);
}

}  // namespace

std::optional<std::string> URLFault(std::string_view url) {
  UrlParts parts;
  return FaultOf(url, parts);
}

std::string RedactURL(std::string_view url) {
  UrlParts parts;
  if (!FaultOf(url, parts)) return parts.scheme + "://" + parts.host + parts.path;
  return RedactUnusable(url);
}

}  // namespace qb::http
