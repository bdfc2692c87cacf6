// The sign-in form's rules, without drawing: which account texts are accepted, and which
// errors concern the captcha.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace qb::workbench {

inline constexpr size_t kMaxAccountRunes = 64;

// The hint for an account text, or "" when it is accepted. The text is trimmed of Unicode
// blanks first (a full-width blank from a Chinese input method included); the length limit
// counts code points. Mobile numbers and e-mail addresses are checked by their patterns; any
// other name is accepted unless it looks like a phone number or holds an "@".
std::string LoginAccountError(std::string_view account);

// After trimming and dropping one leading "+", at least one character remains and all are ASCII
// digits.
bool PhoneLike(std::string_view account);

// Whether an error concerns the captcha: a refused token request says so itself; any other error
// when its text speaks of a captcha ("captcha", "验证码", "人机", "滑块").
bool CaptchaRelated(const std::optional<Error>& err);

}  // namespace qb::workbench
