#include "syncengine/errors.h"

#include "auth/errors.h"
#include "base/format.h"
#include "folioscribe/types.h"
#include "http/client.h"

namespace qb::syncengine {

Error MakePrecheckDeniedError(std::string fail_code) {
  std::string text = Sprintf("syncengine: upload precheck rejected (failCode=%s)", fail_code);
  return Error::Typed(PrecheckDeniedError{std::move(fail_code)}, std::move(text));
}

bool IsRefusal(const Error& err) {
  const auto* api = err.As<folioscribe::APIError>();
  if (api == nullptr) return false;
  if (api->http_status == 0) return api->code != 200;
  return api->http_status >= 400 && api->http_status < 500;
}

bool IsSessionGone(const Error& err) { return err.Is(auth::ErrNoSession()); }

bool WriteOutcomeUnknown(const Error& err) { return !IsRefusal(err) && !IsSessionGone(err); }

bool RetryCannotHelp(const Error& err) { return IsSessionGone(err) || http::IsCertificateFailure(err); }

}  // namespace qb::syncengine
