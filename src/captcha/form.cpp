/*
 * Decodes URL-encoded text into pairs. ParseForm splits before it unescapes, so an encoded "&" or
 * "=" (%26, %3D) stays part of the name or value. A faulty piece is left out, and its fault is
 * recorded only when it is the first.
 */
#include "captcha/form.h"

#include <algorithm>

#include "base/strings.h"

namespace qb::captcha {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

Result<std::string> Unescape(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%') {
      // Both digits must be present: in "a%4" the "%" is at 1, and 1 + 2 < 3 fails, so the escape
      // is refused.
      bool whole = i + 2 < in.size();
      int hi = whole ? HexValue(in[i + 1]) : -1;
      int lo = whole ? HexValue(in[i + 2]) : -1;
      if (hi < 0 || lo < 0) {
        return Fail(Errorf("invalid URL escape %q", in.substr(i, std::min<size_t>(3, in.size() - i))));
      }
      // "%21" gives 2 * 16 + 1 = 33, which is "!". The decoded bytes are not checked for valid
      // UTF-8.
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string Form::Value(std::string_view name) const {
  for (const auto& [key, value] : pairs) {
    if (key == name) return value;
  }
  return "";
}

Form ParseForm(std::string_view text) {
  Form form;
  auto note = [&form](Error e) {
    if (!form.error) form.error = std::move(e);
  };
  for (const std::string& piece : Split(text, "&")) {
    if (piece.empty()) continue;
    std::string_view raw_key = piece;
    std::string_view raw_value;
    // Without "=" the value stays empty, so "a" gives the pair ("a", "").
    if (size_t eq = raw_key.find('='); eq != std::string_view::npos) {
      raw_value = raw_key.substr(eq + 1);
      raw_key = raw_key.substr(0, eq);
    }
    // Tested before decoding and on the name only: "%3B" in a name and ";" in a value both pass.
    if (raw_key.find(';') != std::string_view::npos) {
      note(Error("invalid semicolon separator in query"));
      continue;
    }
    auto key = Unescape(raw_key);
    if (!key) {
      note(key.error());
      continue;
    }
    auto value = Unescape(raw_value);
    if (!value) {
      note(value.error());
      continue;
    }
    form.pairs.emplace_back(std::move(*key), std::move(*value));
  }
  return form;
}

}  // namespace qb::captcha
