// Errors of the sync engine that callers test for, and how the engine reads the cloud's errors.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace qb::syncengine {

// What the upload quota had left, as the service reported it.
struct QuotaLeft {
  int64_t records = 0;  // literatures
  int64_t bytes = 0;    // storage
};

// The service refused the quota pre-check. Found with `As<PrecheckDeniedError>()` anywhere in
// an error's chain. A refusal of the literature or the storage quota also tells how far the run
// got: what it had uploaded before (literatures added, files replaced), what it still needed
// (records with or without a file, and the bytes of the files among them) and, when the service
// said, what the quota had left.
struct PrecheckDeniedError {
  std::string fail_code;  // the code the service gave for the refusal
  int64_t uploaded = 0;
  int64_t needed_records = 0;
  int64_t needed_bytes = 0;
  std::optional<QuotaLeft> left;
};
// "syncengine: upload precheck rejected (failCode=<code>)", carrying PrecheckDeniedError.
Error MakePrecheckDeniedError(std::string fail_code);
// The same with how far the run got, when it says anything: the text goes on with
// ": <n> uploaded, <n> records (<n> bytes) still needed" and, with `left`,
// ", <n> records (<n> bytes) left".
Error MakePrecheckDeniedError(PrecheckDeniedError denied);
// The refusal a text of MakePrecheckDeniedError holds (anywhere in `text`), or nullopt.
std::optional<PrecheckDeniedError> ParsePrecheckDenied(std::string_view text);

// The fail codes of a quota too small for what the run adds.
inline constexpr std::string_view kLiteratureQuotaCode = "LITERATURE_QUOTA_INSUFFICIENT";
inline constexpr std::string_view kStorageQuotaCode = "STORAGE_QUOTA_INSUFFICIENT";
bool IsQuotaFailCode(std::string_view fail_code);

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
