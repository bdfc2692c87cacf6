// A small page template whose placeholders name the place they stand in, so that every value
// is escaped for that place:
//
//   {{html:Name}}  HTML text, or an attribute value between double quotes
//   {{url:Name}}   a script address inside a double-quoted attribute (http(s) only)
//   {{js:Name}}    a JavaScript string literal (quotes included) inside a <script> element
//
// Names are checked when the template is parsed, so filling it cannot fail. A template is
// immutable after parsing and may be filled from several threads at once.
#pragma once

#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace qb::captcha {

class PageTemplate {
 public:
  enum class Place { kHTML, kURL, kJS };

  // Parses `text`; every placeholder must name one of `names` and one of the places above.
  // Errors: "captcha: template: ..." naming the line of the faulty placeholder.
  static Result<PageTemplate> Parse(std::string_view text, std::initializer_list<std::string_view> names);

  // The page with each placeholder replaced by its escaped value; a name missing from
  // `values` gives an empty value.
  std::string Fill(const std::map<std::string, std::string, std::less<>>& values) const;

 private:
  struct Piece {
    std::string literal;  // written as it stands
    std::string name;     // the value written after it, when not empty
    Place place = Place::kHTML;
  };
  std::vector<Piece> pieces_;
};

}  // namespace qb::captcha
