/*
 * Checks a JSON request body against a list of member specs and reads members back out with a
 * fallback. CheckMembers uses Matches for the type test and TypeName for the wording of the
 * message. IntOf and TextOf repeat the type test themselves, so they also give a plain result for
 * a body that was not checked.
 */
#include "fakecloud/body_schema.h"

#include "base/format.h"
#include "base/strings.h"

namespace qb::fakecloud {
namespace {

// The text "42" passes; the number 42 and the text "4x" do not.
bool IsDecimalText(const json::Json& v) {
  return v.is_string() && ParseInt64(v.get_ref<const std::string&>()).has_value();
}

bool Matches(const json::Json& v, JsonType type) {
  switch (type) {
    case JsonType::kString:
      return v.is_string();
    case JsonType::kDecimalText:
      return IsDecimalText(v);
    case JsonType::kInteger:
      return v.is_number_integer();
    case JsonType::kBool:
      return v.is_boolean();
    case JsonType::kArray:
      return v.is_array();
  }
  return false;
}

std::string_view TypeName(JsonType type) {
  switch (type) {
    case JsonType::kString:
      return "a string";
    case JsonType::kDecimalText:
      return "a decimal text";
    case JsonType::kInteger:
      return "an integer";
    case JsonType::kBool:
      return "a boolean";
    case JsonType::kArray:
      return "an array";
  }
  return "?";
}

}  // namespace

// Members present in the body are judged first, so an unknown or mistyped member is reported
// before a missing one. A null value matches no type, so an optional member must be left out
// rather than sent as null.
std::optional<std::string> CheckMembers(const json::Json& body, std::span<const MemberSpec> members) {
  if (!body.is_object()) return "request body must be a JSON object";
  for (const auto& [name, value] : body.items()) {
    const MemberSpec* s = nullptr;
    for (const MemberSpec& m : members) {
      if (m.name == name) s = &m;
    }
    if (s == nullptr) return Sprintf("unknown member %q", name);
    if (!Matches(value, s->type)) return Sprintf("member %q must be %s", name, TypeName(s->type));
  }
  for (const MemberSpec& m : members) {
    if (m.required && !body.contains(m.name)) return Sprintf("member %q is required", m.name);
  }
  return std::nullopt;
}

// Accepts both forms, 42 and "42", so callers need not know which one the spec demanded. Text that
// does not parse gives the fallback too.
int64_t IntOf(const json::Json& body, std::string_view name, int64_t fallback) {
  auto it = body.find(name);
  if (it == body.end()) return fallback;
  if (it->is_number_integer()) return it->get<int64_t>();
  if (it->is_string()) return ParseInt64(it->get_ref<const std::string&>()).value_or(fallback);
  return fallback;
}

std::string TextOf(const json::Json& body, std::string_view name) {
  auto it = body.find(name);
  return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace qb::fakecloud
