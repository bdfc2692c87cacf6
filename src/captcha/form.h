// URL-encoded forms and query texts ("a=1&b=x+y%21").
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace qb::captcha {

struct Form {
  // Every pair that decoded, in order; repeated names are kept.
  std::vector<std::pair<std::string, std::string>> pairs;
  // The first fault met (a malformed %-escape, or a ";" in a name); later pairs are still read.
  std::optional<Error> error;

  // The first value of `name`, or "" when it is absent.
  std::string Value(std::string_view name) const;
};

// Splits at "&" (empty pieces skipped), then at the first "="; "+" decodes to a blank and %XX to
// its byte.
Form ParseForm(std::string_view text);

}  // namespace qb::captcha
