/*
 * Builds scripted faults in two ways: through factory functions for tests in C++ and from JSON for
 * the control route. Both fill the same Fault and leave unused fields at their defaults. One table
 * of kind names serves reading and printing, so the two directions agree. Route and shape names
 * are not checked here; that is left to CheckFault before a fault is queued.
 */
#include "fakecloud/fault.h"

#include <array>
#include <utility>

namespace qb::fakecloud {
namespace {

// A new kind needs a row here and a larger array size. A size raised without a row leaves an empty
// name, which would match a JSON fault that has no "kind".
constexpr std::array<std::pair<FaultKind, std::string_view>, 7> kKindNames = {{
    {FaultKind::kStatus, "status"},
    {FaultKind::kDelay, "delay"},
    {FaultKind::kClose, "close"},
    {FaultKind::kStatusAfterEffect, "status_after_effect"},
    {FaultKind::kStallAfterEffect, "stall_after_effect"},
    {FaultKind::kCloseAfterEffect, "close_after_effect"},
    {FaultKind::kShape, "shape"},
}};

// The fallback applies only when MemberNotNull finds nothing; a value of the wrong type is an
// error, so 2.5 or "5" is refused and not converted.
Result<int64_t> IntMember(const json::Json& doc, std::string_view name, int64_t fallback) {
  const json::Json* v = json::MemberNotNull(doc, name);
  if (v == nullptr) return fallback;
  if (!v->is_number_integer()) return Fail(Errorf("fault: %s must be an integer", name));
  return v->get<int64_t>();
}

Result<std::string> TextMember(const json::Json& doc, std::string_view name, std::string fallback) {
  const json::Json* v = json::MemberNotNull(doc, name);
  if (v == nullptr) return fallback;
  if (!v->is_string()) return Fail(Errorf("fault: %s must be a text", name));
  return v->get<std::string>();
}

}  // namespace

Fault Fault::Status(int status, std::string body, std::string content_type) {
  Fault f;
  f.kind = FaultKind::kStatus;
  f.status = status;
  f.body = std::move(body);
  f.content_type = std::move(content_type);
  return f;
}

Fault Fault::Delay(std::chrono::milliseconds delay) {
  Fault f;
  f.kind = FaultKind::kDelay;
  f.delay = delay;
  return f;
}

Fault Fault::Close() {
  Fault f;
  f.kind = FaultKind::kClose;
  return f;
}

// Has no content type parameter, so the answer keeps the default "application/json".
Fault Fault::StatusAfterEffect(int status, std::string body) {
  Fault f;
  f.kind = FaultKind::kStatusAfterEffect;
  f.status = status;
  f.body = std::move(body);
  return f;
}

Fault Fault::StallAfterEffect(std::chrono::milliseconds delay) {
  Fault f;
  f.kind = FaultKind::kStallAfterEffect;
  f.delay = delay;
  return f;
}

Fault Fault::CloseAfterEffect() {
  Fault f;
  f.kind = FaultKind::kCloseAfterEffect;
  return f;
}

Fault Fault::Shape(std::string shape) {
  Fault f;
  f.kind = FaultKind::kShape;
  f.shape = std::move(shape);
  return f;
}

std::string FaultKindName(FaultKind kind) {
  for (const auto& [k, name] : kKindNames) {
    if (k == kind) return std::string(name);
  }
  // Reached only by a value without a row in the table.
  return "unknown";
}

Result<Fault> FaultFromJson(const json::Json& doc) {
  if (!doc.is_object()) return Fail(Error("fault: must be an object"));
  // Unknown members are refused so that a slip such as "delay" for "delay_ms" does not pass as a
  // fault without delay. "route" is allowed but not read here.
  static constexpr std::array<std::string_view, 9> kKnown = {
      "route", "kind", "status", "body", "content_type", "delay_ms", "shape", "times", "match"};
  for (const auto& [key, value] : doc.items()) {
    bool known = false;
    for (std::string_view k : kKnown) known = known || key == k;
    if (!known) return Fail(Errorf("fault: unknown member %q", key));
  }
  auto kind_name = TextMember(doc, "kind", "");
  if (!kind_name) return Fail(kind_name.error());
  Fault f;
  bool found = false;
  for (const auto& [k, name] : kKindNames) {
    if (name == *kind_name) {
      f.kind = k;
      found = true;
    }
  }
  // Also catches a missing "kind": it reads as "", which no row has.
  if (!found) return Fail(Errorf("fault: unknown kind %q", *kind_name));
  // The default follows the kind: {"kind": "status"} answers 500, {"kind": "status_after_effect"}
  // answers 504.
  auto status = IntMember(doc, "status", f.kind == FaultKind::kStatusAfterEffect ? 504 : 500);
  auto body = TextMember(doc, "body", "");
  auto content_type = TextMember(doc, "content_type", f.content_type);
  auto delay = IntMember(doc, "delay_ms", 0);
  auto shape = TextMember(doc, "shape", "");
  auto times = IntMember(doc, "times", 1);
  auto match = TextMember(doc, "match", "");
  // Every result must be checked before it is dereferenced below. Integers come first, so when
  // both "status" and "body" have a wrong type, the error names "status".
  for (const Result<int64_t>* r : {&status, &delay, &times}) {
    if (!*r) return Fail(r->error());
  }
  for (const Result<std::string>* r : {&body, &content_type, &shape, &match}) {
    if (!*r) return Fail(r->error());
  }
  // Compared as 64-bit before the cast to int; 4294967796 would otherwise typically shrink to 500
  // and pass.
  if (*status < 100 || *status > 599) return Fail(Errorf("fault: status %d out of range", *status));
  if (*delay < 0) return Fail(Error("fault: delay_ms must not be negative"));
  if (*times < 1) return Fail(Error("fault: times must be at least 1"));
  f.status = static_cast<int>(*status);
  f.body = *body;
  f.content_type = *content_type;
  f.delay = std::chrono::milliseconds(*delay);
  f.shape = *shape;
  f.times = static_cast<int>(*times);
  f.match = *match;
  return f;
}

}  // namespace qb::fakecloud
