/*
 * Cuts a template into pieces, each a stretch of literal text with the value that follows it, and
 * fills it by walking them in order. Parse reports the first faulty placeholder and gives no
 * template then. Fill has no failure path: it picks the escaper from the place stored with each
 * piece.
 */
#include "captcha/page_template.h"

#include <algorithm>

#include "captcha/escape.h"

namespace qb::captcha {
namespace {

int LineOf(std::string_view text, size_t offset) {
  return 1 + static_cast<int>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(offset), '\n'));
}

std::string Escape(PageTemplate::Place place, std::string_view value) {
  switch (place) {
    case PageTemplate::Place::kURL:
      return EscapeScriptURL(value);
    case PageTemplate::Place::kJS:
      return JSLit(value);
    case PageTemplate::Place::kHTML:
      break;
  }
  return EscapeHTML(value);
}

}  // namespace

Result<PageTemplate> PageTemplate::Parse(std::string_view text, std::initializer_list<std::string_view> names) {
  PageTemplate tpl;
  size_t pos = 0;
  while (true) {
    size_t open = text.find("{{", pos);
    if (open == std::string_view::npos) {
      // The text after the last placeholder. Its empty name tells Fill that no value follows.
      tpl.pieces_.push_back({std::string(text.substr(pos)), "", Place::kHTML});
      return tpl;
    }
    size_t close = text.find("}}", open + 2);
    if (close == std::string_view::npos) {
      return Fail(Errorf("captcha: template: unclosed placeholder at line %d", LineOf(text, open)));
    }
    // For "{{js:Token}}" at offset 0, close is 10, so 10 - 0 - 2 = 8 characters are taken:
    // "js:Token". Blanks are not trimmed, so "{{ js:Token}}" fails with an unknown place.
    std::string_view inner = text.substr(open + 2, close - open - 2);
    size_t colon = inner.find(':');
    if (colon == std::string_view::npos) {
      return Fail(Errorf("captcha: template: placeholder %q has no place at line %d", inner, LineOf(text, open)));
    }
    std::string_view place_name = inner.substr(0, colon);
    std::string_view name = inner.substr(colon + 1);
    Place place;
    if (place_name == "html") {
      place = Place::kHTML;
    } else if (place_name == "url") {
      place = Place::kURL;
    } else if (place_name == "js") {
      place = Place::kJS;
    } else {
      return Fail(Errorf("captcha: template: unknown place %q at line %d", place_name, LineOf(text, open)));
    }
    // This also refuses "{{html:}}" as long as `names` holds no empty name; Fill would otherwise
    // skip such a placeholder silently.
    if (std::find(names.begin(), names.end(), name) == names.end()) {
      return Fail(Errorf("captcha: template: unknown name %q at line %d", name, LineOf(text, open)));
    }
    tpl.pieces_.push_back({std::string(text.substr(pos, open - pos)), std::string(name), place});
    pos = close + 2;
  }
}

std::string PageTemplate::Fill(const std::map<std::string, std::string, std::less<>>& values) const {
  std::string out;
  for (const Piece& piece : pieces_) {
    out += piece.literal;
    if (piece.name.empty()) continue;
    auto it = values.find(piece.name);
    // A missing value is escaped too, so a js place still gets a pair of quotes and the script
    // around it stays well formed.
    out += Escape(piece.place, it == values.end() ? std::string_view() : std::string_view(it->second));
  }
  return out;
}

}  // namespace qb::captcha
