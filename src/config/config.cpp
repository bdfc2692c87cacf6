/*
 * Builds the effective Config and decides whether its gateway may be contacted. Load passes one
 * local record through the YAML documents, the environment, the stored settings, the choice of
 * credentials and Normalize, so a later step can replace what an earlier one wrote, and an error
 * drops the half-filled record. CheckGateway calls Load itself, with nothing but the defaults, to
 * learn which address is only a placeholder.
 */
#include "config/config.h"

#include <cerrno>
#include <optional>
#include <string>
#include <sys/stat.h>

#include "base/files.h"
#include "base/format.h"
#include "base/strings.h"
#include "config/decode.h"
#include "config/layers.h"
#include "http/url.h"

namespace qb::config {
std::string_view DefaultYAML();
}  // namespace qb::config

namespace qb::config {
namespace {

std::string AppFilePath(std::string_view data_dir) { return JoinPath(data_dir, "configs", "app.yaml"); }

// The database lives in the data directory: its setting names a file there, never a path that
// leads elsewhere.
Result<> CheckDBFilename(std::string_view name) {
  // The explicit length 3 keeps the NUL in the set, where a view made from the bare literal would
  // end before it. A name such as "a..b" passes.
  if (name == "." || name == ".." || name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) {
    return Fail(Errorf("config: storage.db_filename must be a file name in the data directory, without folders or "
                       "\"..\" (it is %q)",
                       name));
  }
  return {};
}

}  // namespace

bool CaptchaConfig::Enabled() const { return !TrimSpace(Prefix).empty() && !TrimSpace(SceneID).empty(); }

std::string_view DefaultDocument() { return DefaultYAML(); }

std::vector<std::string> DefaultAttachmentExtensions() { return {".pdf", ".docx", ".epub"}; }

const Error& ErrNoGateway() {
  static const Error kErr("gateway not configured");
  return kErr;
}

Result<> CheckGateway(std::string_view gateway) {
  // The gateway of the built-in defaults alone: no data directory, no environment.
  static const std::string kPlaceholder = [] {
    // The lookup that answers "" matters: an empty EnvLookup would read the process environment,
    // and a gateway set there would be taken for the placeholder.
    auto defaults = Load("", "", [](const char*) { return std::string(); }, nullptr, "", "");
    return defaults ? defaults->Server.GatewayBaseURL : std::string();
  }();
  // The comparison is exact and kPlaceholder has been through Normalize, so a trailing "/" left on
  // `gateway` would hide the placeholder.
  if (gateway.empty() || gateway == kPlaceholder) return Fail(ErrNoGateway());
  // The address goes to the transport as written, so it is judged by the grammar the transport
  // reads it with.
  if (auto reason = http::URLFault(gateway)) {
    UnusableGateway unusable{http::RedactURL(gateway), *reason};
    std::string text = Sprintf("gateway not usable: %s: %q", unusable.reason, unusable.shown);
    return Fail(Error::Typed(std::move(unusable), std::move(text)));
  }
  return {};
}

Result<Config> Load(std::string_view default_text, std::string_view data_dir, const EnvLookup& env,
                    SettingsStore* settings, std::string_view client_id, std::string_view client_secret,
                    std::vector<Error>* ignored) {
  Config cfg;
  if (auto r = DecodeYAML(default_text.empty() ? DefaultDocument() : default_text, cfg); !r) {
    return Fail(Errorf("config: parse built-in default config failed: %w", r.error()));
  }

  if (!data_dir.empty()) {
    auto text = ReadRegularFile(AppFilePath(data_dir));
    if (!text && !text.error().Is(ErrNotExist())) {
      return Fail(Errorf("config: read override config failed: %w", text.error()));
    }
    if (text && !text->empty()) {
      if (auto r = DecodeYAML(*text, cfg); !r) return Fail(Errorf("config: parse override config failed: %w", r.error()));
    }
  }

  ApplyEnv(cfg, env, ignored);

  if (settings) {
    auto stored = settings->AllConfig();
    if (!stored) return Fail(Errorf("config: read user settings failed: %w", stored.error()));
    ApplySettings(cfg, *stored, ignored);
  }

  // Must precede Normalize, which trims the Auth fields: a YAML client id " abc " stays unchanged
  // in cfg.ClientID while cfg.Auth.ClientID becomes "abc".
  ChooseCredentials(cfg, env, client_id, client_secret, ignored);
  Normalize(cfg);
  // Checked after Normalize, which has already turned an empty name into the default.
  if (auto r = CheckDBFilename(cfg.Storage.DBFilename); !r) return Fail(r.error());
  return cfg;
}

Result<> EnsureAppFile(std::string_view data_dir) {
  if (data_dir.empty()) return {};
  std::string path = AppFilePath(data_dir);
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return {};
  // Saved at once, since later calls may change errno. ENOENT also covers a missing "configs"
  // folder, so that is made before the file.
  int err = errno;
  if (err != ENOENT) return Fail(Errorf("config: stat app config failed: %w", MakePathError("stat", path, err)));
  if (auto r = MakeDirs(JoinPath(data_dir, "configs"), 0700); !r) {
    return Fail(Errorf("config: create config dir failed: %w", r.error()));
  }
  if (auto r = WriteFileAtomic(path, DefaultDocument(), 0600); !r) {
    return Fail(Errorf("config: write app config failed: %w", r.error()));
  }
  return {};
}

}  // namespace qb::config
