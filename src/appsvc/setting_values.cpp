/*
 * Each pair goes through a name check and then a value check, and its cleaned value enters a
 * second map that is handed back once the whole input has passed. The first refusal ends the walk,
 * so a caller gets either the full set or an error. Value checks run from general to specific:
 * text validity, the integer table, then two settings with rules of their own. A value under
 * another name passes unchanged.
 */
#include "appsvc/setting_values.h"

#include <cstdint>
#include <optional>

#include "appsvc/friendly_error.h"
#include "base/strings.h"
#include "config/limits.h"
#include "i18n/i18n.h"

namespace qb::appsvc {

using i18n::T;

namespace {

constexpr size_t kMaxKeyBytes = 128;

bool ValidKey(std::string_view key) {
  if (key.empty() || key.size() > kMaxKeyBytes) return false;
  for (char c : key) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

struct IntegerSetting {
  std::string_view key;
  int64_t min;
  int64_t max;
  // The form's sentence for this setting; empty: the general one naming the key.
  std::string_view sentence;
};

// Names here must be lower case, because CheckValue lowers the key before the lookup; an entry
// with a capital would never match.
constexpr IntegerSetting kIntegerSettings[] = {
    {"sync.upload_concurrency", 1, 4, "上传并发需为 1–4 的整数"},
    {"sync.batch_size", 1, 100, "批大小需为 1–100 的整数"},
    {"sync.max_retries", 0, 10, "重试次数需为 0–10 的整数"},
    {"sync.max_attachment_mb", 0, 1'048'576, ""},
    {"oss.multipart_threshold_mb", 1, 1'048'576, ""},
};

const IntegerSetting* FindInteger(std::string_view key) {
  for (const IntegerSetting& setting : kIntegerSettings) {
    if (setting.key == key) return &setting;
  }
  return nullptr;
}

Result<std::string> CheckInteger(const std::string& key, std::string_view value, const IntegerSetting& setting) {
  auto number = Atoi(TrimSpace(value));
  // The text is rebuilt from the parsed number, so " 4 " is stored as "4". Both bounds are
  // inclusive: a batch size of 100 passes and 101 is refused.
  if (number && *number >= setting.min && *number <= setting.max) return std::to_string(*number);
  if (!setting.sentence.empty()) return Fail(Refusal(T(std::string(setting.sentence))));
  return Fail(Refusal(T("设置项 {0} 需为 {1}–{2} 的整数", key, setting.min, setting.max)));
}

Result<std::string> CheckValue(const std::string& key, const std::string& value) {
  switch (config::CheckText(value)) {
    case config::TextFault::kNone: break;
    case config::TextFault::kTooLong:
      return Fail(Refusal(T("设置项 {0} 过长（最多 {1} 字节）", key, config::kMaxTextBytes)));
    case config::TextFault::kNotUTF8:
    case config::TextFault::kNUL: return Fail(Refusal(T("设置项 {0} 含有无效字符", key)));
  }
  // The lowered copy serves matching alone; refusals and the returned map keep the caller's
  // spelling.
  const std::string lower = ToLowerASCII(key);
  if (const IntegerSetting* setting = FindInteger(lower)) return CheckInteger(key, value, *setting);
  if (lower == "sync.attachment_extensions") {
    for (const std::string& piece : Split(value, ",")) {
      // One non-blank piece is enough: " , " is refused, while " .pdf, " is stored as ".pdf,",
      // trimmed at the ends with its inner commas kept.
      if (!TrimSpace(piece).empty()) return TrimSpaceCopy(value);
    }
    return Fail(Refusal(T("附件白名单不能为空，请至少填写一个扩展名（如 .pdf）")));
  }
  if (lower == "sync.default_folder_name") return config::CleanFolderName(value).value_or("");
  return value;
}

}  // namespace

Result<std::map<std::string, std::string>> CheckedSettings(const std::map<std::string, std::string>& values) {
  std::map<std::string, std::string> checked;
  for (const auto& [key, value] : values) {
    if (!ValidKey(key)) return Fail(Refusal(T("设置项名称无效")));
    auto stored = CheckValue(key, value);
    if (!stored) return Fail(stored.error());
    checked.emplace(key, std::move(*stored));
  }
  return checked;
}

}  // namespace qb::appsvc
