#include "folioscribe/errors.h"

#include "auth/errors.h"
#include "base/strings.h"
#include "folioscribe/records.h"
#include "folioscribe/types.h"
#include "http/client.h"

namespace qb::folioscribe {

std::string CapAnswerText(std::string_view text) { return ToValidUTF8(Truncate(text, kMaxAnswerText)); }

Error CapError(const Error& err) {
  if (err.Text().size() <= kMaxAnswerText) return err;
  return Error(CapAnswerText(err.Text()), {err});
}

Error MakeAPIError(int http_status, int64_t code, std::string message) {
  message = CapAnswerText(message);
  std::string text = Sprintf("folioscribe: business error code=%d", code);
  if (http_status != 0) text += Sprintf(" (HTTP %d)", http_status);
  if (!TrimSpace(message).empty()) {
    text += ": " + message;
  } else if (http_status != 0 && code == 0) {
    // An answer without a body would leave the text saying nothing about the answer.
    text += " with an empty body";
  }
  return Error::Typed(APIError{http_status, code, std::move(message)}, std::move(text));
}

Error MakeHTTPError(int http_status, std::string body) {
  // The service answers many failures in its envelope under an HTTP error status; its code and
  // message say more than the raw body does. A code of 0 (or none) is no envelope of the service.
  if (auto env = DecodeEnvelope(body); env && env->code != 0) {
    return MakeAPIError(http_status, env->code, std::move(env->msg));
  }
  return MakeAPIError(http_status, 0, std::move(body));
}

const Error& ErrNoLiteratureID() {
  static const Error err("folioscribe: literature add answered without a usable literature id");
  return err;
}

bool IsUncertainResultErr(const Error& e) {
  if (auto n = e.As<auth::NetworkError>(); n != nullptr && n->timeout) return true;
  if (http::IsTimeout(e)) return true;
  if (auto api = e.As<APIError>(); api != nullptr) {
    if (api->http_status == 502 || api->http_status == 503 || api->http_status == 504) return true;
  }
  return e.Is(ErrNoLiteratureID());
}

bool IsRetryableNetErr(const Error& e) { return e.As<auth::NetworkError>() != nullptr || IsUncertainResultErr(e); }

bool IsTagRelationAlreadyExists(const Error& e) {
  auto api = e.As<APIError>();
  if (api == nullptr) return false;
  std::string lower = ToLowerASCII(api->message);
  return lower.find("标签关联已存在") != std::string::npos || lower.find("already exist") != std::string::npos;
}

}  // namespace qb::folioscribe
