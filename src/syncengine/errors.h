// Errors of the sync engine that callers test for, and how the engine reads the cloud's errors.
#pragma once

#include <string>

#include "base/error.h"

namespace qb::syncengine {

// The service refused the quota pre-check. Found with `As<PrecheckDeniedError>()` anywhere in
// an error's chain.
struct PrecheckDeniedError {
  std::string fail_code;  // the code the service gave for the refusal
};
// "syncengine: upload precheck rejected (failCode=<code>)", carrying PrecheckDeniedError.
Error MakePrecheckDeniedError(std::string fail_code);

// True when the cloud answered a write with a well-formed refusal: an envelope code other than
// success, or an HTTP 4xx. Only such an answer means the write did not happen; every other
// failure of a write that was sent (time-out, reset, 5xx, unreadable answer) leaves its outcome
// unknown.
bool IsRefusal(const Error& err);

// True when `err` says the request was never sent because no session is stored; it holds for
// every later request of the run too.
bool IsSessionGone(const Error& err);

// True when a write that failed with `err` may still have taken effect in the cloud: neither a
// refusal nor a request that was never sent.
bool WriteOutcomeUnknown(const Error& err);

// True when another attempt of a call that failed with `err` cannot go otherwise: no session is
// stored, or the peer's certificate was refused.
bool RetryCannotHelp(const Error& err);

}  // namespace qb::syncengine
