// Decoding the business API's answers: the code/msg/data envelope and the records its `data`
// holds. Every decoder is lenient where the API is (ids and integers as numbers or decimal
// texts, member names in any case) and strict elsewhere (a text member must be a text).
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "folioscribe/types.h"

namespace qb::folioscribe {

// The answer of every business call; `data` is absent when the answer has no such member.
struct Envelope {
  int64_t code = 0;
  std::string msg;
  std::optional<json::Json> data;
};
// Reads an envelope: an object whose `code` is an integer (or a decimal text) and whose `msg`
// is a text; either may be absent. Anything else is an error.
Result<Envelope> DecodeEnvelope(std::string_view body);

// Record decoders. A JSON null gives the empty record; a value that is not an object is an
// error; ids and integers are converted in the record's member order and the first failure is
// wrapped as "folioscribe: <what> invalid: %w".
Result<Workspace> DecodeWorkspace(const json::Json& v);
Result<WorkspaceOption> DecodeWorkspaceOption(const json::Json& v);
// Also a bare id: a number or a number in double quotes (ID only; failure
// "folioscribe: folder id scalar invalid: %w").
Result<Folder> DecodeFolder(const json::Json& v);
Result<LiteratureBrief> DecodeLiteratureBrief(const json::Json& v);
Result<TagVO> DecodeTagVO(const json::Json& v);
Result<BatchItem> DecodeBatchItem(const json::Json& v);
Result<BatchAddResult> DecodeBatchAddResult(const json::Json& v);
Result<Precheck> DecodePrecheck(const json::Json& v);
// Texts trimmed of surrounding white space; id failure "folioscribe: user id invalid: %w".
Result<UserProfile> DecodeUserProfile(const json::Json& v);
Result<StsCredentials> DecodeStsCredentials(const json::Json& v);

// A list of records: null gives an empty list; a value that is not an array is an error.
template <class T>
Result<std::vector<T>> DecodeList(const json::Json& v, Result<T> (*decode)(const json::Json&)) {
  std::vector<T> out;
  if (v.is_null()) return out;
  if (!v.is_array()) return Fail(Errorf("cannot read %s as a list", json::KindName(v)));
  out.reserve(v.size());
  for (const json::Json& element : v) {
    auto item = decode(element);
    if (!item) return Fail(item.error());
    out.push_back(std::move(*item));
  }
  return out;
}

// The new literature id of an add answer's `data` (nullopt: no `data` member): absent or null
// give 0; an object is read for `literatureId` (FlexibleID); anything else, as written, is
// stripped of surrounding double quotes and white space and parsed as a base-10 id.
Result<int64_t> ScalarID(const std::optional<json::Json>& data);

// The upload quota from `data` read as a loose map (NumberValue, BoolValue); a member that is
// not an object gives a zero item; null gives a zero Quota.
Result<Quota> QuotaFromMap(const json::Json& v);

// The attachment-exists answer (HTTP status and body). Errors: an APIError for a status other
// than 200 or an envelope code other than 0 and 200; "folioscribe: dedupe response format
// unrecognized: %.128s" for a payload of another form.
Result<DedupeResult> ParseDedupeResponse(int status, std::string_view body);

}  // namespace qb::folioscribe
