#include "config/layers.h"

#include <set>

#include "base/files.h"
#include "base/strings.h"

namespace qb::config {
namespace {

constexpr std::string_view kDefaultTokenPath = "/kelvaron-server-auth/oauth2/token";
constexpr std::string_view kDefaultDBFilename = "quillbridge.db";
constexpr std::string_view kDefaultFolderName = "来自 Zotero";
constexpr std::string_view kDefaultLogLevel = "info";

std::string Lookup(const EnvLookup& env, const char* name) { return env ? env(name) : Getenv(name); }

void SetIfNotEmpty(std::string& field, std::string value) {
  if (!value.empty()) field = std::move(value);
}

// Extension sets of earlier versions' defaults, replaced by the current default.
bool IsLegacyAttachmentDefault(const std::vector<std::string>& list) {
  std::set<std::string> set(list.begin(), list.end());
  static const std::set<std::string> kOnlyPDF = {".pdf"};
  static const std::set<std::string> kOffice = {".pdf", ".doc", ".docx", ".epub", ".ppt", ".pptx"};
  return set == kOnlyPDF || set == kOffice;
}

}  // namespace

int64_t AtoiOr(std::string_view text, int64_t fallback) {
  auto value = Atoi(TrimSpace(text));
  return value ? *value : fallback;
}

void ApplyEnv(Config& cfg, const EnvLookup& env) {
  SetIfNotEmpty(cfg.Server.GatewayBaseURL, Lookup(env, kEnvGateway));
  if (std::string v = Lookup(env, kEnvHTTPTimeoutMS); !v.empty()) {
    cfg.Server.HTTPTimeoutMS = AtoiOr(v, cfg.Server.HTTPTimeoutMS);
  }
  SetIfNotEmpty(cfg.Log.Level, Lookup(env, kEnvLogLevel));
  SetIfNotEmpty(cfg.UI.Language, Lookup(env, kEnvLanguage));
  SetIfNotEmpty(cfg.Captcha.Prefix, Lookup(env, kEnvCaptchaPrefix));
  SetIfNotEmpty(cfg.Captcha.SceneID, Lookup(env, kEnvCaptchaSceneID));
}

void ApplySettings(Config& cfg, const std::map<std::string, std::string>& settings) {
  // std::map orders its keys by their bytes, which is the order the settings apply in.
  for (const auto& [raw_key, value] : settings) {
    std::string key = ToLowerASCII(raw_key);
    if (key == "log.level") {
      cfg.Log.Level = value;
    } else if (key == "ui.language") {
      cfg.UI.Language = value;
    } else if (key == "captcha.prefix") {
      cfg.Captcha.Prefix = value;
    } else if (key == "captcha.region") {
      cfg.Captcha.Region = value;
    } else if (key == "captcha.scene_id") {
      cfg.Captcha.SceneID = value;
    } else if (key == "sync.batch_size") {
      cfg.Sync.BatchSize = AtoiOr(value, cfg.Sync.BatchSize);
    } else if (key == "sync.max_retries") {
      cfg.Sync.MaxRetries = AtoiOr(value, cfg.Sync.MaxRetries);
    } else if (key == "sync.max_attachment_mb") {
      cfg.Sync.MaxAttachmentMB = AtoiOr(value, cfg.Sync.MaxAttachmentMB);
    } else if (key == "sync.upload_concurrency") {
      cfg.Sync.UploadConcurrency = AtoiOr(value, cfg.Sync.UploadConcurrency);
    } else if (key == "oss.multipart_threshold_mb") {
      cfg.OSS.MultipartThresholdMB = AtoiOr(value, cfg.OSS.MultipartThresholdMB);
    } else if (key == "sync.default_folder_name") {
      cfg.Sync.DefaultFolderName = value;
    } else if (key == "sync.attachment_extensions") {
      std::vector<std::string> list;
      for (const std::string& piece : Split(value, ",")) {
        std::string trimmed = TrimSpaceCopy(piece);
        if (!trimmed.empty()) list.push_back(std::move(trimmed));
      }
      cfg.Sync.AttachmentExtensions = std::move(list);
    }
  }
}

void ChooseCredentials(Config& cfg, const EnvLookup& env, std::string_view client_id, std::string_view client_secret) {
  auto first_non_blank = [](std::initializer_list<std::string_view> candidates) {
    for (std::string_view c : candidates)
      if (!TrimSpace(c).empty()) return std::string(c);
    return std::string();
  };
  cfg.ClientID = first_non_blank({Lookup(env, kEnvClientID), client_id, cfg.Auth.ClientID});
  cfg.ClientSecret = first_non_blank({Lookup(env, kEnvClientSecret), client_secret, cfg.Auth.ClientSecret});
}

std::vector<std::string> NormalizeExtensions(const std::vector<std::string>& list) {
  std::vector<std::string> out;
  for (const std::string& entry : list) {
    std::string ext = TrimSpaceCopy(ToLowerASCII(entry));
    if (ext.empty()) continue;  // an empty entry would match every file without an extension
    if (!ext.starts_with('.')) ext.insert(ext.begin(), '.');
    out.push_back(std::move(ext));
  }
  if (out.empty() || IsLegacyAttachmentDefault(out)) return DefaultAttachmentExtensions();
  return out;
}

void Normalize(Config& cfg) {
  cfg.Auth.ClientID = TrimSpaceCopy(cfg.Auth.ClientID);
  cfg.Auth.ClientSecret = TrimSpaceCopy(cfg.Auth.ClientSecret);
  std::string_view gateway = TrimSpace(cfg.Server.GatewayBaseURL);
  while (gateway.ends_with('/')) gateway.remove_suffix(1);
  cfg.Server.GatewayBaseURL = std::string(gateway);

  if (cfg.Server.HTTPTimeoutMS < 1) cfg.Server.HTTPTimeoutMS = 30000;
  if (cfg.Auth.TokenPath.empty()) cfg.Auth.TokenPath = kDefaultTokenPath;
  if (cfg.Storage.DBFilename.empty()) cfg.Storage.DBFilename = kDefaultDBFilename;
  if (cfg.Storage.BusyTimeoutMS < 1) cfg.Storage.BusyTimeoutMS = 5000;
  if (cfg.Sync.UploadConcurrency < 1) cfg.Sync.UploadConcurrency = 1;
  if (cfg.Sync.UploadConcurrency > 4) cfg.Sync.UploadConcurrency = 4;
  if (cfg.Sync.BatchSize < 1 || cfg.Sync.BatchSize > 100) cfg.Sync.BatchSize = 100;
  if (cfg.Sync.MaxRetries < 0) cfg.Sync.MaxRetries = 0;
  cfg.Sync.AttachmentExtensions = NormalizeExtensions(cfg.Sync.AttachmentExtensions);
  if (cfg.OSS.MultipartThresholdMB < 1) cfg.OSS.MultipartThresholdMB = 200;
  if (cfg.Captcha.Region.empty()) cfg.Captcha.Region = kDefaultCaptchaRegion;
  if (cfg.Captcha.SDKURL.empty()) cfg.Captcha.SDKURL = kDefaultCaptchaSDKURL;
  if (cfg.Captcha.TimeoutMS < 1) cfg.Captcha.TimeoutMS = 180000;
  cfg.Captcha.Prefix = TrimSpaceCopy(cfg.Captcha.Prefix);
  cfg.Captcha.SceneID = TrimSpaceCopy(cfg.Captcha.SceneID);
  if (cfg.Sync.DefaultFolderName.empty()) cfg.Sync.DefaultFolderName = kDefaultFolderName;
  if (cfg.Log.MaxFiles < 1) cfg.Log.MaxFiles = 10;
  if (TrimSpace(cfg.Log.Level).empty()) cfg.Log.Level = kDefaultLogLevel;
}

}  // namespace qb::config
