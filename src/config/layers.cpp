/*
 * Lays the environment and the stored settings over a Config that YAML has filled, picks the
 * credentials, and brings the result into its final form. Load calls ApplyEnv, ApplySettings,
 * ChooseCredentials and Normalize in this order on the same record. A value from outside passes
 * through an Origin, which knows its source: if refused, the field stays as it was and an entry
 * goes to the caller's list, when there is one. Normalize reports nothing; it replaces empty or
 * out-of-range fields.
 */
#include "config/layers.h"

#include <set>

#include "base/files.h"
#include "base/format.h"
#include "base/strings.h"
#include "config/limits.h"

namespace qb::config {
namespace {

// These fill fields that are still empty after all layers, as an explicit empty text in YAML can
// leave them.
constexpr std::string_view kDefaultTokenPath = "/kelvaron-server-auth/oauth2/token";
constexpr std::string_view kDefaultDBFilename = "quillbridge.db";
constexpr std::string_view kDefaultFolderName = "来自 Zotero";
constexpr std::string_view kDefaultLogLevel = "info";

// Calling an empty std::function would throw std::bad_function_call, hence the test before the
// call.
std::string Lookup(const EnvLookup& env, const char* name) { return env ? env(name) : Getenv(name); }

// Where a value came from, for the errors of the values that are ignored.
struct Origin {
  std::string what;  // "FOLIOSCRIBE_SYNC_GATEWAY", "stored setting sync.max_retries"
  std::vector<Error>* ignored;

  // The result is always false, so that TextOK can return it directly as its refusal.
  bool Ignore(std::string_view phrase, std::optional<TextFault> fault = std::nullopt) const {
    if (ignored) {
      ignored->push_back(Error::Typed(IgnoredValue{what, fault}, Sprintf("config: %s ignored: %s", what, phrase)));
    }
    return false;
  }
  // True when `value` may be taken as a text.
  bool TextOK(std::string_view value) const {
    // The message is made from the kind of fault alone and does not quote the value, which may be
    // a client secret.
    TextFault fault = CheckText(value);
    return fault == TextFault::kNone || Ignore(TextFaultPhrase(fault), fault);
  }
};

Origin Env(const char* name, std::vector<Error>* ignored) { return {name, ignored}; }
Origin Stored(std::string_view key, std::vector<Error>* ignored) {
  return {"stored setting " + std::string(key), ignored};
}

// An empty value is not skipped here, unlike in SetIfNotEmpty: once accepted it replaces the
// field, so an empty stored captcha.prefix can switch the captcha off.
void SetText(std::string& field, const std::string& value, const Origin& origin) {
  if (origin.TextOK(value)) field = value;
}

void SetIfNotEmpty(std::string& field, const std::string& value, const Origin& origin) {
  if (!value.empty()) SetText(field, value, origin);
}

// The integer rule (`atoiOr`) within the bounds of `key`.
void SetInt(int64_t& field, std::string_view key, std::string_view value, const Origin& origin) {
  // A refusal at any of the three stages (text, number, bounds) returns before the assignment, so
  // `field` keeps the value of the earlier layer.
  if (!origin.TextOK(value)) return;
  auto parsed = Atoi(TrimSpace(value));
  if (!parsed) {
    // Overflow is told from a non-number only by the end of Atoi's error text. If that wording
    // changes, the value is still refused but reported as not an integer.
    const bool range = parsed.error().Text().ends_with("value out of range");
    origin.Ignore(range ? "is out of the 64-bit integer range" : "is not an integer");
    return;
  }
  auto bounds = IntegerBounds(key);
  if (bounds && !bounds->Contains(*parsed)) {
    origin.Ignore(OutOfRangePhrase(*parsed, *bounds));
    return;
  }
  field = *parsed;
}

// Extension sets of earlier versions' defaults, replaced by the current default.
bool IsLegacyAttachmentDefault(const std::vector<std::string>& list) {
  // Sets make order and repeats irrelevant, but the match must be exact: five of the six office
  // extensions remain the user's own list. The entries must already be lower-case with their dot,
  // as NormalizeExtensions passes them.
  std::set<std::string> set(list.begin(), list.end());
  static const std::set<std::string> kOnlyPDF = {".pdf"};
  static const std::set<std::string> kOffice = {".pdf", ".doc", ".docx", ".epub", ".ppt", ".pptx"};
  return set == kOnlyPDF || set == kOffice;
}

}  // namespace

// The client id and secret variables are not read here; ChooseCredentials ranks them against the
// caller's candidates.
void ApplyEnv(Config& cfg, const EnvLookup& env, std::vector<Error>* ignored) {
  SetIfNotEmpty(cfg.Server.GatewayBaseURL, Lookup(env, kEnvGateway), Env(kEnvGateway, ignored));
  // Tested here because SetInt has no such exception and an unset variable would otherwise go on
  // to be parsed as a number.
  if (std::string v = Lookup(env, kEnvHTTPTimeoutMS); !v.empty()) {
    SetInt(cfg.Server.HTTPTimeoutMS, "server.http_timeout_ms", v, Env(kEnvHTTPTimeoutMS, ignored));
  }
  SetIfNotEmpty(cfg.Log.Level, Lookup(env, kEnvLogLevel), Env(kEnvLogLevel, ignored));
  SetIfNotEmpty(cfg.UI.Language, Lookup(env, kEnvLanguage), Env(kEnvLanguage, ignored));
  SetIfNotEmpty(cfg.Captcha.Prefix, Lookup(env, kEnvCaptchaPrefix), Env(kEnvCaptchaPrefix, ignored));
  SetIfNotEmpty(cfg.Captcha.SceneID, Lookup(env, kEnvCaptchaSceneID), Env(kEnvCaptchaSceneID, ignored));
}

void ApplySettings(Config& cfg, const std::map<std::string, std::string>& settings, std::vector<Error>* ignored) {
  // std::map orders its keys by their bytes, which is the order the settings apply in.
  for (const auto& [raw_key, value] : settings) {
    // Two stored keys can become equal here. "Log.Level" sorts before "log.level" because
    // upper-case letters have smaller byte values, so the lower-case one is applied last and wins.
    // A key that matches no branch is passed over without an entry in `ignored`.
    const std::string key = ToLowerASCII(raw_key);
    const Origin origin = Stored(key, ignored);
    if (key == "log.level") {
      SetText(cfg.Log.Level, value, origin);
    } else if (key == "ui.language") {
      SetText(cfg.UI.Language, value, origin);
    } else if (key == "captcha.prefix") {
      SetText(cfg.Captcha.Prefix, value, origin);
    } else if (key == "captcha.region") {
      SetText(cfg.Captcha.Region, value, origin);
    } else if (key == "captcha.scene_id") {
      SetText(cfg.Captcha.SceneID, value, origin);
    } else if (key == "sync.batch_size") {
      SetInt(cfg.Sync.BatchSize, key, value, origin);
    } else if (key == "sync.max_retries") {
      SetInt(cfg.Sync.MaxRetries, key, value, origin);
    } else if (key == "sync.max_attachment_mb") {
      SetInt(cfg.Sync.MaxAttachmentMB, key, value, origin);
    } else if (key == "sync.upload_concurrency") {
      SetInt(cfg.Sync.UploadConcurrency, key, value, origin);
    } else if (key == "oss.multipart_threshold_mb") {
      SetInt(cfg.OSS.MultipartThresholdMB, key, value, origin);
    } else if (key == "sync.default_folder_name") {
      SetText(cfg.Sync.DefaultFolderName, value, origin);
    } else if (key == "sync.attachment_extensions") {
      if (!origin.TextOK(value)) continue;
      std::vector<std::string> list;
      // ".pdf, ,docx" gives ".pdf" and "docx"; the missing dot is added in Normalize. A value of
      // only commas gives an empty list, which becomes the default there.
      for (const std::string& piece : Split(value, ",")) {
        std::string trimmed = TrimSpaceCopy(piece);
        if (!trimmed.empty()) list.push_back(std::move(trimmed));
      }
      cfg.Sync.AttachmentExtensions = std::move(list);
    }
  }
}

void ChooseCredentials(Config& cfg, const EnvLookup& env, std::string_view client_id, std::string_view client_secret,
                       std::vector<Error>* ignored) {
  auto first_non_blank = [](std::initializer_list<std::string_view> candidates) {
    // Blanks only decide whether a candidate counts: " abc " is returned with its blanks, while "
    // " gives way to the next one.
    for (std::string_view c : candidates)
      if (!TrimSpace(c).empty()) return std::string(c);
    return std::string();
  };
  // A variable that is not a text is passed over, as if it were unset.
  auto from_env = [&](const char* name) {
    std::string value = Lookup(env, name);
    return value.empty() || Env(name, ignored).TextOK(value) ? value : std::string();
  };
  // The string from from_env is a temporary that lives until the end of this statement, long
  // enough because first_non_blank returns a copy. Id and secret are chosen separately, so they
  // can come from different sources.
  cfg.ClientID = first_non_blank({from_env(kEnvClientID), client_id, cfg.Auth.ClientID});
  cfg.ClientSecret = first_non_blank({from_env(kEnvClientSecret), client_secret, cfg.Auth.ClientSecret});
}

std::vector<std::string> NormalizeExtensions(const std::vector<std::string>& list) {
  std::vector<std::string> out;
  for (const std::string& entry : list) {
    // " PDF" becomes ".pdf" and ".Docx" becomes ".docx". Order and repeats are kept.
    std::string ext = TrimSpaceCopy(ToLowerASCII(entry));
    if (ext.empty()) continue;  // an empty entry would match every file without an extension
    if (!ext.starts_with('.')) ext.insert(ext.begin(), '.');
    out.push_back(std::move(ext));
  }
  // Compared only after the clean-up, so a list of just "PDF" also counts as an old default and
  // yields the current three extensions.
  if (out.empty() || IsLegacyAttachmentDefault(out)) return DefaultAttachmentExtensions();
  return out;
}

void Normalize(Config& cfg) {
  cfg.Auth.ClientID = TrimSpaceCopy(cfg.Auth.ClientID);
  cfg.Auth.ClientSecret = TrimSpaceCopy(cfg.Auth.ClientSecret);
  std::string_view gateway = TrimSpace(cfg.Server.GatewayBaseURL);
  while (gateway.ends_with('/')) gateway.remove_suffix(1);
  cfg.Server.GatewayBaseURL = std::string(gateway);

  // Zero is the initial value of the numeric fields, so the tests for less than 1 also catch
  // numbers that no layer has set.
  if (cfg.Server.HTTPTimeoutMS < 1) cfg.Server.HTTPTimeoutMS = 30000;
  if (cfg.Auth.TokenPath.empty()) cfg.Auth.TokenPath = kDefaultTokenPath;
  if (cfg.Storage.DBFilename.empty()) cfg.Storage.DBFilename = kDefaultDBFilename;
  if (cfg.Storage.BusyTimeoutMS < 1) cfg.Storage.BusyTimeoutMS = 5000;
  if (cfg.Sync.UploadConcurrency < 1) cfg.Sync.UploadConcurrency = 1;
  // Concurrency goes to the nearest limit, 0 to 1 and 9 to 4, whereas a batch size out of range on
  // either side becomes 100.
  if (cfg.Sync.UploadConcurrency > 4) cfg.Sync.UploadConcurrency = 4;
  if (cfg.Sync.BatchSize < 1 || cfg.Sync.BatchSize > 100) cfg.Sync.BatchSize = 100;
  // Zero is a valid choice here, meaning no retries, so only negative numbers are replaced.
  if (cfg.Sync.MaxRetries < 0) cfg.Sync.MaxRetries = 0;
  cfg.Sync.AttachmentExtensions = NormalizeExtensions(cfg.Sync.AttachmentExtensions);
  if (cfg.OSS.MultipartThresholdMB < 1) cfg.OSS.MultipartThresholdMB = 200;
  if (cfg.Captcha.Region.empty()) cfg.Captcha.Region = kDefaultCaptchaRegion;
  if (cfg.Captcha.SDKURL.empty()) cfg.Captcha.SDKURL = kDefaultCaptchaSDKURL;
  // 180 s, the same last resort that ResolveTimeout uses.
  if (cfg.Captcha.TimeoutMS < 1) cfg.Captcha.TimeoutMS = 180000;
  cfg.Captcha.Prefix = TrimSpaceCopy(cfg.Captcha.Prefix);
  cfg.Captcha.SceneID = TrimSpaceCopy(cfg.Captcha.SceneID);
  // Cleaned as every folder name the program creates; blank becomes the default.
  cfg.Sync.DefaultFolderName = CleanFolderName(cfg.Sync.DefaultFolderName).value_or(std::string(kDefaultFolderName));
  if (cfg.Log.MaxFiles < 1) cfg.Log.MaxFiles = 10;
  if (TrimSpace(cfg.Log.Level).empty()) cfg.Log.Level = kDefaultLogLevel;
}

}  // namespace qb::config
