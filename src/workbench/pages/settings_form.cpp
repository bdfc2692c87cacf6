/*
 * Turns the configuration into the texts of a form and works out from an edited form which
 * settings to store. FormFromConfig makes the texts, ValidateSettings checks them and
 * ChangedSettings compares them with the form as loaded, giving a map from setting key to new
 * text. The comparison does no range checks, so validation has to come first. Nothing here keeps
 * state between calls.
 */
#include "workbench/pages/settings_form.h"

#include <optional>

#include "appsvc/default_folder.h"
#include "base/strings.h"
#include "i18n/i18n.h"
#include "workbench/kit/display_texts.h"

namespace qb::workbench::pages {

using i18n::T;

namespace {

std::optional<int64_t> Number(std::string_view text) {
  auto n = Atoi(TrimSpace(text));
  if (!n) return std::nullopt;
  return *n;
}

// Both ends are included, and text that is not a number counts as out of range.
bool InRange(std::string_view text, int64_t lo, int64_t hi) {
  auto n = Number(text);
  return n && *n >= lo && *n <= hi;
}

// Splitting and joining again gives both sides of a comparison one spelling, so only a different
// resulting list counts as a change.
std::string ExtensionSetting(std::string_view text) { return JoinStrings(kit::SplitExt(text), ","); }

// The search resumes behind the inserted text, so a replacement that contains the pattern is not
// expanded again. The pattern must not be empty, or the loop would not end.
std::string ReplaceAll(std::string text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

}  // namespace

SettingsForm FormFromConfig(const config::Config& cfg, std::string_view zotero_dir, std::string_view source_name) {
  return {
      .zoteroDir = std::string(zotero_dir),
      .concurrency = std::to_string(cfg.Sync.UploadConcurrency),
      .batchSize = std::to_string(cfg.Sync.BatchSize),
      .retries = std::to_string(cfg.Sync.MaxRetries),
      .extensions = kit::JoinExt(cfg.Sync.AttachmentExtensions),
      .defaultDir = ReplaceAll(appsvc::LocalizeFolderName(cfg.Sync.DefaultFolderName), "{source}", source_name),
  };
}

// Reports the first problem only; an empty string means the form may be saved.
std::string ValidateSettings(const SettingsForm& form) {
  if (!InRange(form.concurrency, 1, 4)) return T("上传并发需为 1–4 的整数");
  if (!InRange(form.batchSize, 1, 100)) return T("批大小需为 1–100 的整数");
  if (!InRange(form.retries, 0, 10)) return T("重试次数需为 0–10 的整数");
  if (kit::SplitExt(form.extensions).empty()) return T("附件白名单不能为空，请至少填写一个扩展名（如 .pdf）");
  return "";
}

std::map<std::string, std::string> ChangedSettings(const SettingsForm& form, const SettingsForm& loaded) {
  std::map<std::string, std::string> out;
  auto text = [&](const char* key, const std::string& now, const std::string& before) {
    if (TrimSpace(now) != TrimSpace(before)) out[key] = TrimSpaceCopy(now);
  };
  auto number = [&](const char* key, const std::string& now, const std::string& before) {
    // Compares values rather than spelling: "4 " against "4" is no change.
    if (Number(now) != Number(before)) out[key] = TrimSpaceCopy(now);
  };
  text("source.zotero.dir", form.zoteroDir, loaded.zoteroDir);
  number("sync.upload_concurrency", form.concurrency, loaded.concurrency);
  number("sync.batch_size", form.batchSize, loaded.batchSize);
  number("sync.max_retries", form.retries, loaded.retries);
  if (std::string exts = ExtensionSetting(form.extensions); exts != ExtensionSetting(loaded.extensions)) {
    out["sync.attachment_extensions"] = exts;
  }
  // The default name, in either language, is the default and no value of the user's: put back
  // over a name of their own it is stored blank, which stands for the default.
  const bool shows_default = appsvc::IsDefaultFolderName(form.defaultDir);
  // Default shown over a loaded "Papers" stores a blank; default over default, even in the other
  // language, stores nothing.
  if (shows_default && !appsvc::IsDefaultFolderName(loaded.defaultDir)) {
    out["sync.default_folder_name"] = "";
  } else if (!shows_default) {
    text("sync.default_folder_name", form.defaultDir, loaded.defaultDir);
  }
  return out;
}

// The data folder is left as it is, and the concurrency returns to the caller's value rather than
// to a fixed one.
void ResetForm(SettingsForm& form, int64_t concurrency_in_force) {
  form.concurrency = std::to_string(concurrency_in_force);
  form.batchSize = "100";
  form.retries = "3";
  form.extensions = kit::JoinExt(config::DefaultAttachmentExtensions());
  form.defaultDir = appsvc::DefaultFolderName();
}

}  // namespace qb::workbench::pages
