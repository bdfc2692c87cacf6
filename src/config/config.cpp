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
  if (name == "." || name == ".." || name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) {
    return Fail(Errorf("config: storage.db_filename must be a file name in the data directory, without folders or "
                       "\"..\" (it is %q)",
                       name));
  }
  return {};
}

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// What keeps `port` (the text after a host's ":", possibly empty) from being a port; nullopt
// when it is one or is empty (the scheme's own port).
std::optional<std::string> PortFault(std::string_view port) {
  if (port.empty()) return std::nullopt;
  if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::string("the port is not a number");
  }
  int number = 0;
  for (char c : port) number = number * 10 + (c - '0');
  if (number < 1 || number > 65535) return std::string("the port is outside 1 to 65535");
  return std::nullopt;
}

// Why the gateway address cannot take a request, in English; nullopt when it can. The request
// goes to the address as written, so this follows the grammar of URLs that the transport uses.
std::optional<std::string> GatewayFault(std::string_view gateway) {
  for (char c : gateway) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7f) return std::string("it holds a blank or a control character");
  }
  for (size_t at = gateway.find('%'); at != std::string_view::npos; at = gateway.find('%', at + 1)) {
    if (at + 2 >= gateway.size() || !IsHexDigit(gateway[at + 1]) || !IsHexDigit(gateway[at + 2])) {
      return std::string("a \"%\" in it does not begin two hex digits");
    }
  }
  http::UrlParts parts;
  if (!http::SplitURL(gateway, parts)) return std::string("it is no URL with a scheme and a host");
  const std::string scheme = ToLowerASCII(parts.scheme);
  if (scheme != "http" && scheme != "https") return Sprintf("the scheme %q is not http or https", parts.scheme);
  // The host with its port: "name", "name:port", "[v6 address]" or "[v6 address]:port".
  std::string_view host = parts.host;
  std::string_view port;
  if (host.starts_with('[')) {
    const size_t close = host.find(']');
    if (close == std::string_view::npos || close == 1) return std::string("it has no host");
    std::string_view after = host.substr(close + 1);
    if (!after.empty() && !after.starts_with(':')) return std::string("it has no host");
    port = after.empty() ? after : after.substr(1);
  } else if (const size_t colon = host.find(':'); colon != std::string_view::npos) {
    port = host.substr(colon + 1);
    host = host.substr(0, colon);
  }
  if (host.empty()) return std::string("it has no host");
  return PortFault(port);
}

// A refused address as it may be shown. A password holding "/", "?" or "#" reads as host, path
// or query rather than as user information, so everything after the scheme up to the last "@"
// goes before the address is reduced as any other; the address takes no request, so showing
// too little of it costs nothing.
std::string ShownRefused(std::string_view gateway) {
  std::string_view head;
  std::string_view rest = gateway;
  if (const size_t sep = gateway.find("://"); sep != std::string_view::npos) {
    head = gateway.substr(0, sep + 3);
    rest = gateway.substr(sep + 3);
  }
  if (const size_t at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  return http::RedactURL(std::string(head) + std::string(rest));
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
    auto defaults = Load("", "", [](const char*) { return std::string(); }, nullptr, "", "");
    return defaults ? defaults->Server.GatewayBaseURL : std::string();
  }();
  if (gateway.empty() || gateway == kPlaceholder) return Fail(ErrNoGateway());
  if (auto reason = GatewayFault(gateway)) {
    UnusableGateway unusable{ShownRefused(gateway), *reason};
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

  ChooseCredentials(cfg, env, client_id, client_secret, ignored);
  Normalize(cfg);
  if (auto r = CheckDBFilename(cfg.Storage.DBFilename); !r) return Fail(r.error());
  return cfg;
}

Result<> EnsureAppFile(std::string_view data_dir) {
  if (data_dir.empty()) return {};
  std::string path = AppFilePath(data_dir);
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return {};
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
