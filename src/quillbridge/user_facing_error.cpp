#include "quillbridge/user_facing_error.h"

#include "base/strings.h"
#include "i18n/i18n.h"
#include "syncengine/errors.h"

namespace qb::quillbridge {

std::string UserFacingError(const Error& err) {
  const auto* denied = err.As<syncengine::PrecheckDeniedError>();
  if (denied == nullptr) return err.Text();
  const std::string& code = denied->fail_code;
  if (code == "MEMBER_EXPIRED") return i18n::T("error.memberExpired");
  if (code == "STORAGE_QUOTA_INSUFFICIENT") return i18n::T("error.quotaStorage");
  if (code == "LITERATURE_QUOTA_INSUFFICIENT") return i18n::T("error.quotaLit");
  if (HasPrefix(code, "error.")) return i18n::T(code);
  return i18n::T("error.precheck");
}

}  // namespace qb::quillbridge
