// Member checks of JSON request bodies: every member the operation names, with its JSON type,
// and no member it does not name.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/json.h"

namespace qb::fakecloud {

enum class JsonType {
  kString,
  kDecimalText,  // a text holding a base-10 integer, as "42"
  kInteger,      // a JSON number without fraction
  kBool,
  kArray,
};

struct MemberSpec {
  std::string_view name;
  JsonType type;
  bool required;
};

// The first problem of `body` against `members` as a message naming the member, or nullopt.
std::optional<std::string> CheckMembers(const json::Json& body, std::span<const MemberSpec> members);

// The integer of a member that passed kInteger or kDecimalText; `fallback` when absent.
int64_t IntOf(const json::Json& body, std::string_view name, int64_t fallback = 0);
std::string TextOf(const json::Json& body, std::string_view name);

}  // namespace qb::fakecloud
