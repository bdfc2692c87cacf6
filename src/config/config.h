// The effective configuration, built from layers (later ones win):
//   1. the default YAML document built into the program (or a text given by the caller),
//   2. "configs/app.yaml" in the data directory,
//   3. environment variables,
//   4. user settings stored in the local database (a SettingsStore),
//   5. the choice of the effective OAuth client credentials,
// then a normalisation that fills defaults and enforces limits.
//
// YAML is decoded onto the record field by field: an absent or null key keeps the earlier
// value, unknown keys are ignored, and a wrong type, a duplicate key or a value outside what
// limits.h allows is an error naming the key. Invalid numbers and refused values in the
// environment or in stored settings are not errors: the field keeps its earlier value, so that
// a bad stored setting never stops the program from starting.
//
// A Config is plain data without a lock; nothing in this package keeps state between loads.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "config/limits.h"

namespace qb::config {

struct ServerConfig {
  std::string GatewayBaseURL;  // trimmed, without trailing "/"
  int64_t HTTPTimeoutMS = 0;   // shared by the business API and the token requests

  bool operator==(const ServerConfig&) const = default;
};

struct AuthConfig {
  std::string TokenPath;
  std::string ClientID;      // as configured (trimmed); Config::ClientID is the effective one
  std::string ClientSecret;  // never log it

  bool operator==(const AuthConfig&) const = default;
};

struct OSSConfig {
  std::string STSPath;
  std::string AttachmentExistsPath;  // with "{suffix}" and "{md5}"
  int64_t MultipartThresholdMB = 0;

  bool operator==(const OSSConfig&) const = default;
};

struct CaptchaConfig {
  std::string Prefix;
  std::string SceneID;
  std::string Region;
  std::string SDKURL;
  int64_t TimeoutMS = 0;

  // True when both the prefix and the scene id are non-empty after trimming: sign-in then
  // needs the captcha.
  bool Enabled() const;

  bool operator==(const CaptchaConfig&) const = default;
};

struct StorageConfig {
  std::string DBFilename;
  int64_t BusyTimeoutMS = 0;

  bool operator==(const StorageConfig&) const = default;
};

struct SyncConfig {
  std::vector<std::string> AttachmentExtensions;  // lower-case, each beginning with "."
  int64_t MaxAttachmentMB = 0;
  int64_t UploadConcurrency = 0;  // 1 to 4
  int64_t BatchSize = 0;          // 1 to 100
  int64_t MaxRetries = 0;         // 0 or more
  std::string DefaultFolderName;  // cleaned as a folder name; a "{source}" in it is filled by the engine

  bool operator==(const SyncConfig&) const = default;
};

struct UIConfig {
  std::string Language;  // "auto", "zh-CN" or "en-US"

  bool operator==(const UIConfig&) const = default;
};

struct LogConfig {
  std::string Level;
  int64_t MaxFiles = 0;

  bool operator==(const LogConfig&) const = default;
};

struct Config {
  ServerConfig Server;
  AuthConfig Auth;
  OSSConfig OSS;
  CaptchaConfig Captcha;
  StorageConfig Storage;
  SyncConfig Sync;
  UIConfig UI;
  LogConfig Log;
  // The effective OAuth client credentials (see Load); possibly with surrounding blanks.
  std::string ClientID;
  std::string ClientSecret;

  bool operator==(const Config&) const = default;
};

// Defaults of the captcha settings, also used by the captcha page when a setting is empty.
inline constexpr std::string_view kDefaultCaptchaRegion = "cn";
inline constexpr std::string_view kDefaultCaptchaSDKURL =
    "https://o.alicdn.com/captcha-frontend/aliyunCaptcha/AliyunCaptcha.js";

// Environment variables read by Load; each takes effect only when its value is not empty.
inline constexpr const char* kEnvGateway = "FOLIOSCRIBE_SYNC_GATEWAY";
inline constexpr const char* kEnvHTTPTimeoutMS = "FOLIOSCRIBE_SYNC_HTTP_TIMEOUT_MS";
inline constexpr const char* kEnvLogLevel = "FOLIOSCRIBE_SYNC_LOG_LEVEL";
inline constexpr const char* kEnvLanguage = "FOLIOSCRIBE_SYNC_LANGUAGE";
inline constexpr const char* kEnvCaptchaPrefix = "FOLIOSCRIBE_SYNC_CAPTCHA_PREFIX";
inline constexpr const char* kEnvCaptchaSceneID = "FOLIOSCRIBE_SYNC_CAPTCHA_SCENE_ID";
inline constexpr const char* kEnvClientID = "FOLIOSCRIBE_SYNC_CLIENT_ID";
inline constexpr const char* kEnvClientSecret = "FOLIOSCRIBE_SYNC_CLIENT_SECRET";

// The source of the user settings stored in the local database: key to value text.
class SettingsStore {
 public:
  virtual ~SettingsStore() = default;
  virtual Result<std::map<std::string, std::string>> AllConfig() = 0;
};

// The payload of every error that Load reports in `ignored`: where the value came from (the
// variable's name, or "stored setting " and the key) and, for a value refused as a text, why.
struct IgnoredValue {
  std::string origin;
  std::optional<TextFault> text_fault;
};

// Gives the value of an environment variable, or "" when it is unset.
using EnvLookup = std::function<std::string(const char* name)>;

// Builds the effective configuration.
// - `default_text`: the YAML of the first layer; empty means the built-in default document.
// - `data_dir`: where "configs/app.yaml" is read from; empty skips that layer (a missing file is
//   skipped too).
// - `env`: the environment; empty means the process environment.
// - `settings`: the stored user settings; nullptr skips that layer. Not kept after the call.
// - `client_id`, `client_secret`: the caller's candidates for the effective credentials
//   (the build-time values at start-up, the current effective ones after a settings save).
// - `ignored`: when given, gets one error for each value of the environment or the stored
//   settings that was passed over (see limits.h), naming its variable or key, such as
//   "config: stored setting sync.max_retries ignored: 1000000 is out of range (at most 10)".
// The effective ClientID is the first of FOLIOSCRIBE_SYNC_CLIENT_ID, `client_id` and
// Auth.ClientID that is not blank, taken unchanged; ClientSecret likewise.
// A Storage.DBFilename that is not a plain file name (one holding "/", a backslash or NUL, or
// "." or "..") is refused with an error naming the key. Errors begin with "config: " and wrap
// their cause; a value of a YAML document that limits.h refuses is such an error.
Result<Config> Load(std::string_view default_text, std::string_view data_dir, const EnvLookup& env,
                    SettingsStore* settings, std::string_view client_id, std::string_view client_secret,
                    std::vector<Error>* ignored = nullptr);

// Writes the built-in default document to "configs/app.yaml" in `data_dir` (folder 0700, file
// 0600, atomically) unless that path exists, whatever it is; an existing file is never
// overwritten. An empty `data_dir` does nothing.
Result<> EnsureAppFile(std::string_view data_dir);

// The built-in default document, as EnsureAppFile writes it.
std::string_view DefaultDocument();

// "gateway not configured": no gateway address, or only the placeholder of the built-in
// defaults, which names no real service.
const Error& ErrNoGateway();

// The payload of the error for a gateway address that no request can go to. `shown` is the
// address as http::RedactURL shows one that takes no request (everything after its scheme up to
// its last "@" removed, and everything from the first "?" or "#"; control characters left for the
// caller to escape); `reason` says in English what is wrong with it (http::URLFault).
struct UnusableGateway {
  std::string shown;
  std::string reason;
};

// Whether `gateway` (the effective, normalised gateway base URL) may be contacted:
// - ErrNoGateway when it is empty or equals the gateway of the built-in defaults;
// - an error carrying UnusableGateway, with the text
//   "gateway not usable: <reason>: <the shown address, quoted>", when http::URLFault refuses it:
//   no http or https URL with a host (no scheme, another scheme such as ftp, file or javascript,
//   no host), user information that the transport would end elsewhere (an unencoded "@" in it),
//   a host that is not ASCII, or no URL at all (a blank or a control character, a "%" that does
//   not begin two hex digits, a port that is not a number from 1 to 65535).
// Such an address is never contacted.
Result<> CheckGateway(std::string_view gateway);

// A fresh list ".pdf", ".docx", ".epub".
std::vector<std::string> DefaultAttachmentExtensions();

}  // namespace qb::config
