// Escaping of values placed in the captcha pages, one function per place in the markup.
//
// Every value a page shows may come from a setting a user can change, so none is trusted.
// Invalid UTF-8 in any value is replaced with U+FFFD before it is escaped.
#pragma once

#include <string>
#include <string_view>

namespace qb::captcha {

// For HTML text and for attribute values written between double quotes: & < > " ' and NUL
// become character references.
std::string EscapeHTML(std::string_view text);

// True for an absolute http or https address (scheme in any case, a host after "//").
bool IsHTTPURL(std::string_view url);

// For a script address in an attribute: an http(s) address with blanks, control characters,
// non-ASCII bytes and the characters " < > \ ^ ` { | } percent-encoded, then HTML-escaped;
// any other address (javascript:, data:, relative, ...) becomes "about:invalid#blocked", which
// loads nothing.
std::string EscapeScriptURL(std::string_view url);

// A JavaScript string literal, double quotes included, safe inside a <script> element: JSON
// string escapes, with < > & ' U+2028 and U+2029 written as \u escapes too, so the value can
// neither end the element ("</script>") nor the literal nor the line.
std::string JSLit(std::string_view text);

}  // namespace qb::captcha
