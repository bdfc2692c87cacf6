// Answers of the gateway: the code/message/data envelope and ids in the configured form.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/json.h"
#include "fakecloud/exchange.h"

namespace qb::fakecloud {

// HTTP 200 with {"code":200,"msg":"success","data":data}.
Answer Success(const json::Json& data);
// HTTP 200 with the envelope and no "data" member.
Answer SuccessWithoutData();
// `http_status` with {"code":code,"msg":msg,"data":null}.
Answer Refusal(int http_status, int code, std::string_view msg);
// An id or count as a JSON number, or as a decimal text when `as_text`.
json::Json Number(int64_t value, bool as_text);

}  // namespace qb::fakecloud
