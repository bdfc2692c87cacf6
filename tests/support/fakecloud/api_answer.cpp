/*
 * Builds JSON replies by serialising a small envelope to text inside each Answer, with its content
 * type set.
 */
#include "fakecloud/api_answer.h"

namespace qb::fakecloud {

Answer Success(const json::Json& data) {
  json::Json env = {{"code", 200}, {"msg", "success"}, {"data", data}};
  return Answer{200, json::Dump(env), "application/json", {}};
}

Answer SuccessWithoutData() {
  json::Json env = {{"code", 200}, {"msg", "success"}};
  return Answer{200, json::Dump(env), "application/json", {}};
}

// The two codes are independent: Refusal(200, 500, "x") answers HTTP 200 with code 500 in the
// envelope.
Answer Refusal(int http_status, int code, std::string_view msg) {
  json::Json env = {{"code", code}, {"msg", std::string(msg)}, {"data", nullptr}};
  return Answer{http_status, json::Dump(env), "application/json", {}};
}

json::Json Number(int64_t value, bool as_text) {
  // Text keeps ids above 2^53 exact for readers that parse numbers as doubles.
  if (as_text) return std::to_string(value);
  return value;
}

}  // namespace qb::fakecloud
