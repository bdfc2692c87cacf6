/*
 * Rewrites a value for the place it takes in a page. The HTML and script-literal paths repair the
 * UTF-8 first, so their loops see only valid sequences. The address path works on raw bytes
 * instead: it checks the scheme, percent-encodes, and then passes the result through the HTML
 * escaper, because the address still stands in an attribute.
 */
#include "captcha/escape.h"

#include "base/format.h"
#include "base/strings.h"

namespace qb::captcha {
namespace {

constexpr std::string_view kBlockedURL = "about:invalid#blocked";

void AppendHex2(std::string& out, unsigned char byte) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '%';
  out += kHex[byte >> 4];
  out += kHex[byte & 0x0F];
}

// "%" is not listed, so escapes already in an address stay as they are: "%20" does not become
// "%2520". "&" and "'" are left to EscapeHTML.
bool NeedsPercentEncoding(unsigned char c) {
  if (c <= 0x20 || c >= 0x7F) return true;  // controls, blank, DEL and every non-ASCII byte
  switch (c) {
    case '"':
    case '<':
    case '>':
    case '\\':
    case '^':
    case '`':
    case '{':
    case '|':
    case '}':
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string EscapeHTML(std::string_view text) {
  std::string valid = ToValidUTF8(text);
  std::string out;
  out.reserve(valid.size() + valid.size() / 8);
  for (char c : valid) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      // HTML has no valid reference for NUL, so U+FFFD is written directly as its three UTF-8
      // bytes.
      case '\0':
        out += "\xEF\xBF\xBD";
        break;
      default:
        out += c;
    }
  }
  return out;
}

bool IsHTTPURL(std::string_view url) {
  for (std::string_view scheme : {std::string_view("http://"), std::string_view("https://")}) {
    // The strict ">" guarantees that a character follows the scheme, so reading url[scheme.size()]
    // below stays in range.
    if (url.size() > scheme.size() && EqualFoldASCII(url.substr(0, scheme.size()), scheme)) {
      unsigned char first = static_cast<unsigned char>(url[scheme.size()]);
      // A host must follow; "https:///x" or "https://" alone are not usable addresses.
      return first != '/' && first != '?' && first != '#' && first > 0x20;
    }
  }
  return false;
}

std::string EscapeScriptURL(std::string_view url) {
  if (!IsHTTPURL(url)) return std::string(kBlockedURL);
  std::string normalized;
  normalized.reserve(url.size());
  for (char c : url) {
    auto byte = static_cast<unsigned char>(c);
    if (NeedsPercentEncoding(byte)) {
      AppendHex2(normalized, byte);
    } else {
      normalized += c;
    }
  }
  return EscapeHTML(normalized);
}

std::string JSLit(std::string_view text) {
  std::string valid = ToValidUTF8(text);
  std::string out;
  out.reserve(valid.size() + 2);
  out += '"';
  // Steps by whole code points, since U+2028 and U+2029 take three bytes each and could not be
  // matched byte by byte.
  for (size_t i = 0; i < valid.size();) {
    size_t size = 1;
    char32_t r = DecodeRune(valid, i, &size);
    switch (r) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '<':
      case '>':
      case '&':
      case '\'':
      case 0x2028:
      case 0x2029:
        out += Sprintf("\\u%04x", static_cast<uint64_t>(r));
        break;
      default:
        if (r < 0x20 || r == 0x7F) {
          out += Sprintf("\\u%04x", static_cast<uint64_t>(r));
        } else {
          out.append(valid, i, size);
        }
    }
    i += size;
  }
  out += '"';
  return out;
}

}  // namespace qb::captcha
