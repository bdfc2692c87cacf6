// JSON reading and writing over nlohmann::json, without exceptions escaping.
//
// Member lookup is lenient the way the program's peers need it: an exact name first, else a
// name equal without regard to ASCII case; unknown members are simply not looked at.
// Writing never throws: invalid UTF-8 in texts is replaced.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace qb::json {

using Json = nlohmann::json;

// Parses `text` (invalid UTF-8 inside strings is replaced, not refused).
Result<Json> Parse(std::string_view text);
// Compact text (or indented with `indent` >= 0); never throws.
std::string Dump(const Json& value, int indent = -1);

// The member `name` of an object, exact match first, then ASCII case-insensitive; nullptr when
// `object` is not an object or has no such member.
const Json* Member(const Json& object, std::string_view name);
// Same, but a member whose value is null counts as absent.
const Json* MemberNotNull(const Json& object, std::string_view name);

// The text of a string member, or nullopt when absent, null or not a string.
std::optional<std::string> StringMember(const Json& object, std::string_view name);
// A number or a decimal text (trimmed) as a 64-bit integer; absent or null gives `fallback`;
// any other value, or a text that does not parse, is an error naming the member.
Result<int64_t> LenientInt(const Json& object, std::string_view name, int64_t fallback = 0);
// The kind name of a decoded value as Go names it: "string", "float64", "bool",
// "map[string]interface {}", "[]interface {}", "<nil>".
std::string KindName(const Json& value);

}  // namespace qb::json
