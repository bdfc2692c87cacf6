// Lenient reading of the business API's answers: ids and numbers come as JSON numbers or as
// decimal texts, member names match without regard to case, unknown members are ignored.
// A `const json::Json*` argument is a member as json::Member finds it: nullptr when absent.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"

namespace qb::folioscribe {

// Absent or null gives 0; a number its integer part; a text, trimmed, parsed as a base-10
// 64-bit integer (a blank or malformed text is the parser's error); any other value is
// "folioscribe: numeric id unsupported type: %T".
Result<int64_t> FlexibleID(const json::Json* value);
// As FlexibleID, except that a blank text gives 0 and other values give
// "folioscribe: int unsupported type: %T".
Result<int64_t> FlexibleInt(const json::Json* value);

// A loose number: a JSON number gives its integer part, a decimal text (trimmed) its value;
// anything else, or a malformed text, gives 0.
int64_t NumberValue(const json::Json* value);
// A loose flag: a boolean gives its value, a text equal to "true" ignoring case after trimming
// gives true, anything else false.
bool BoolValue(const json::Json* value);

// Strict members of a record: absent or null gives the zero value; another JSON type is an
// error naming the member.
Result<std::string> TextMember(const json::Json& object, std::string_view name);
Result<bool> BoolMember(const json::Json& object, std::string_view name);
Result<int64_t> IntegerMember(const json::Json& object, std::string_view name);

}  // namespace qb::folioscribe
