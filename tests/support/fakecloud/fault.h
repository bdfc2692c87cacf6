// Scripted faults and the request journal of the fake cloud service.
//
// Faults are queued per route (the operation names: "Token", "GetSelectedWorkspace",
// "LiteratureAdd", ..., "OssPut", "OssGet"). Each request to a route takes the first queued
// fault of that route that applies to it, so faults fire once each (or `times` times), in the
// order they were added, whatever else happens in between. A fault with `match` applies only to
// requests whose body contains that text (one item among many); others pass it by.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace qb::fakecloud {

enum class FaultKind {
  kStatus,             // answer `status` with `body` at once; the request has no effect
  kDelay,              // wait `delay`, then handle the request normally
  kClose,              // close the connection without an answer; no effect
  kStatusAfterEffect,  // handle the request (its effect stays), then answer `status` and `body`
  kStallAfterEffect,   // handle the request, then hold the answer for `delay`
  kCloseAfterEffect,   // handle the request, then close the connection without an answer
  kShape,              // handle the request, answering in the lenient form `shape`
};

struct Fault {
  FaultKind kind = FaultKind::kStatus;
  int status = 500;
  std::string body;
  std::string content_type = "application/json";
  std::chrono::milliseconds delay{0};
  std::string shape;
  int times = 1;
  std::string match;  // non-empty: only requests whose body contains it

  static Fault Status(int status, std::string body = "", std::string content_type = "application/json");
  static Fault Delay(std::chrono::milliseconds delay);
  static Fault Close();
  static Fault StatusAfterEffect(int status = 504, std::string body = "");
  static Fault StallAfterEffect(std::chrono::milliseconds delay);
  static Fault CloseAfterEffect();
  static Fault Shape(std::string shape);
  Fault& Times(int n) {
    times = n;
    return *this;
  }
  Fault& Matching(std::string text) {
    match = std::move(text);
    return *this;
  }
};

// Reads one fault from JSON: {"kind": "status"|"delay"|"close"|"status_after_effect"|
// "stall_after_effect"|"close_after_effect"|"shape", "status", "body", "content_type",
// "delay_ms", "shape", "times", "match"}; the route is read by the caller.
Result<Fault> FaultFromJson(const json::Json& doc);
std::string FaultKindName(FaultKind kind);

// One request as the fake saw it. Secrets never appear: the token endpoint's body is reduced to
// its grant, user name and flags, credentials headers are not kept, and an object's content is
// kept as its size and digest only.
struct JournalEntry {
  int64_t seq = 0;
  std::string route;   // operation name, "Unknown" for a path no route serves
  std::string method;
  std::string path;    // as requested, without the query
  int status = 0;      // status sent; 0 when the connection was closed without an answer
  std::string body;    // request body (see above)
  std::string accept_language;
  std::string fault;   // kind of the scripted fault applied, or ""
};

}  // namespace qb::fakecloud
