/*
 * Wraps nlohmann::json so that parse and dump failures come back as values instead of exceptions.
 * Texts are repaired before parsing, and again by the library's replace handler when written. The
 * typed readers build on Member, whose pointers lead into the caller's object and are good only
 * while it lives unchanged.
 */
#include "base/json.h"

#include <cmath>

#include "base/strings.h"

namespace qb::json {

Result<Json> Parse(std::string_view text) {
  // The library's parser refuses ill-formed UTF-8, so the repair has to come first.
  std::string clean = ToValidUTF8(text);
  try {
    return Json::parse(clean);
  } catch (const std::exception& e) {
    return Fail(Errorf("json: %s", e.what()));
  }
}

std::string Dump(const Json& value, int indent) {
  try {
    // The library's default handler would throw on invalid UTF-8 here.
    return value.dump(indent, ' ', false, Json::error_handler_t::replace);
  } catch (const std::exception&) {
    return "null";
  }
}

const Json* Member(const Json& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(name);
  if (it != object.end()) return &*it;
  // Reached only when the exact lookup fails. Keys are visited in sorted order, so with "ID" and
  // "Id" present, "id" finds "ID".
  for (auto jt = object.begin(); jt != object.end(); ++jt)
    if (EqualFoldASCII(jt.key(), name)) return &*jt;
  return nullptr;
}

const Json* MemberNotNull(const Json& object, std::string_view name) {
  const Json* m = Member(object, name);
  return m && !m->is_null() ? m : nullptr;
}

std::optional<std::string> StringMember(const Json& object, std::string_view name) {
  const Json* m = Member(object, name);
  if (!m || !m->is_string()) return std::nullopt;
  return m->get<std::string>();
}

Result<int64_t> LenientInt(const Json& object, std::string_view name, int64_t fallback) {
  const Json* m = MemberNotNull(object, name);
  if (!m) return fallback;
  if (m->is_number_integer()) return m->get<int64_t>();
  if (m->is_number_unsigned()) return static_cast<int64_t>(m->get<uint64_t>());
  // Drops the fraction toward zero: 2.9 gives 2 and -2.9 gives -2.
  if (m->is_number_float()) return static_cast<int64_t>(std::trunc(m->get<double>()));
  if (m->is_string()) {
    // " 42 " gives 42; an empty or blank text is an error, not the fallback.
    auto parsed = ParseInt64(TrimSpace(m->get_ref<const std::string&>()));
    if (!parsed) return Fail(Errorf("json: member %s: %w", name, parsed.error()));
    return *parsed;
  }
  return Fail(Errorf("json: member %s: unsupported type: %s", name, KindName(*m)));
}

std::string KindName(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "<nil>";
    case Json::value_t::boolean: return "bool";
    case Json::value_t::string: return "string";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return "float64";
    case Json::value_t::object: return "map[string]interface {}";
    case Json::value_t::array: return "[]interface {}";
    default: return "<invalid>";
  }
}

}  // namespace qb::json
