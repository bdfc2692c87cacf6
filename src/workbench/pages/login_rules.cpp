/*
 * Sorts account texts and errors for the sign-in form. An account goes from the cheap checks to
 * the full patterns and then to looser guesses that pick the hint, while an error is judged by its
 * type before its text.
 */
#include "workbench/pages/login_rules.h"

#include <regex>

#include "auth/errors.h"
#include "base/strings.h"
#include "i18n/i18n.h"

namespace qb::workbench {

using i18n::T;

namespace {

// ASCII classes written out: the patterns accept no letters or digits beyond ASCII.
const std::regex& MobilePattern() {
  // Compiled on the first call and kept, as building a regex costs far more than one match.
  static const std::regex re("^1[3-9][0-9]{9}$");
  return re;
}

const std::regex& EmailPattern() {
  static const std::regex re("^[A-Za-z0-9_.%+-]+@[A-Za-z0-9_-]+(\\.[A-Za-z0-9_-]+)*\\.[A-Za-z]{2,}$");
  return re;
}

bool AllASCIIDigits(std::string_view s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

bool PhoneLike(std::string_view account) {
  std::string_view s = TrimSpace(account);
  if (HasPrefix(s, "+")) s.remove_prefix(1);
  return !s.empty() && AllASCIIDigits(s);
}

std::string LoginAccountError(std::string_view account) {
  const std::string s = TrimSpaceCopy(account);
  if (s.empty()) return T("请输入账号");
  if (RuneCount(s) > kMaxAccountRunes) return T("账号不能超过 64 个字符");
  if (std::regex_match(s, MobilePattern()) || std::regex_match(s, EmailPattern())) return "";
  // Full mobile numbers have left already, so "12345" lands here, and so does a valid number
  // behind a "+".
  if (PhoneLike(s)) return T("手机号格式不正确");
  if (s.find('@') != std::string::npos) return T("邮箱格式不正确");
  return "";
}

bool CaptchaRelated(const std::optional<Error>& err) {
  if (!err) return false;
  // The type's answer is final, whatever the text says.
  if (const auto* token = err->As<auth::TokenError>()) return token->IsCaptcha();
  const std::string low = ToLowerASCII(err->Text());
  for (std::string_view word : {"captcha", "验证码", "人机", "滑块"}) {
    if (low.find(word) != std::string::npos) return true;
  }
  return false;
}

}  // namespace qb::workbench
