/*
 * Reads integers, flags and texts out of JSON values with three degrees of tolerance. FlexibleID
 * and FlexibleInt accept several spellings but report what they cannot read, NumberValue and
 * BoolValue turn such input into 0 or false, and the member readers insist on the JSON type. JSON
 * numbers pass through IntegerPart in all three groups, so they share one range check.
 */
#include "folioscribe/lenient.h"

#include <cmath>
#include <limits>

#include "base/strings.h"

namespace qb::folioscribe {
namespace {

// The integer part of a JSON number; out of the 64-bit range is an error.
Result<int64_t> IntegerPart(const json::Json& v) {
  // `v` must be a number. Unsigned values are tested first because is_number_integer also accepts
  // them, and reading 9223372036854775808 as int64_t would turn it negative.
  if (v.is_number_unsigned()) {
    uint64_t u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return Fail(Errorf("number %d out of range", u));
    }
    return static_cast<int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<int64_t>();
  // Fractions are cut towards zero: 3.9 gives 3 and -3.9 gives -3.
  double d = std::trunc(v.get<double>());
  // 2^63 is exactly representable; every double below it converts without overflow.
  if (!std::isfinite(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0) {
    return Fail(Errorf("number %v out of range", v.get<double>()));
  }
  return static_cast<int64_t>(d);
}

// `blank_is_zero` is the one difference in behaviour between the two callers; `unsupported` only
// words the error.
Result<int64_t> Flexible(const json::Json* value, bool blank_is_zero, std::string_view unsupported) {
  if (value == nullptr || value->is_null()) return int64_t{0};
  if (value->is_number()) return IntegerPart(*value);
  if (value->is_string()) {
    std::string_view text = TrimSpace(value->get_ref<const std::string&>());
    if (blank_is_zero && text.empty()) return int64_t{0};
    return ParseInt64(text);
  }
  return Fail(Errorf("%s: %s", unsupported, json::KindName(*value)));
}

Error WrongType(std::string_view name, std::string_view want, const json::Json& got) {
  return Errorf("member %q: cannot read %s as %s", name, json::KindName(got), want);
}

}  // namespace

Result<int64_t> FlexibleID(const json::Json* value) {
  return Flexible(value, false, "folioscribe: numeric id unsupported type");
}

Result<int64_t> FlexibleInt(const json::Json* value) { return Flexible(value, true, "folioscribe: int unsupported type"); }

int64_t NumberValue(const json::Json* value) {
  if (value == nullptr) return 0;
  // A number out of range, such as 1e30, also gives 0, so callers cannot tell it from a real 0.
  if (value->is_number()) return IntegerPart(*value).value_or(0);
  if (value->is_string()) return ParseInt64(TrimSpace(value->get_ref<const std::string&>())).value_or(0);
  return 0;
}

bool BoolValue(const json::Json* value) {
  if (value == nullptr) return false;
  if (value->is_boolean()) return value->get<bool>();
  if (value->is_string()) return EqualFoldASCII(TrimSpace(value->get_ref<const std::string&>()), "true");
  return false;
}

Result<std::string> TextMember(const json::Json& object, std::string_view name) {
  const json::Json* v = json::MemberNotNull(object, name);
  if (v == nullptr) return std::string();
  if (!v->is_string()) return Fail(WrongType(name, "a string", *v));
  return v->get<std::string>();
}

Result<bool> BoolMember(const json::Json& object, std::string_view name) {
  const json::Json* v = json::MemberNotNull(object, name);
  if (v == nullptr) return false;
  if (!v->is_boolean()) return Fail(WrongType(name, "a boolean", *v));
  return v->get<bool>();
}

Result<int64_t> IntegerMember(const json::Json& object, std::string_view name) {
  const json::Json* v = json::MemberNotNull(object, name);
  if (v == nullptr) return int64_t{0};
  // A number written as 5.0 is stored as floating point and refused here, though FlexibleInt reads
  // it as 5; the text "5" is refused as well.
  if (!v->is_number_integer() && !v->is_number_unsigned()) return Fail(WrongType(name, "an integer", *v));
  return IntegerPart(*v);
}

}  // namespace qb::folioscribe
