#include "quillbridge/sign_in.h"

#include "config/config.h"
#include "i18n/i18n.h"
#include "quillbridge/password.h"

namespace qb::quillbridge {

namespace {

// The gateway of the built-in defaults alone: no data directory, no environment.
std::string DefaultGateway() {
  auto defaults = config::Load("", "", [](const char*) { return std::string(); }, nullptr, "", "");
  return defaults ? defaults->Server.GatewayBaseURL : std::string();
}

}  // namespace

const Error& ErrNoCredentials() {
  static const Error kErr("no credentials");
  return kErr;
}

const Error& ErrEmptyPassword() {
  static const Error kErr("empty password");
  return kErr;
}

const Error& ErrNoGateway() {
  static const Error kErr("gateway not configured");
  return kErr;
}

Result<> CheckGateway(std::string_view gateway) {
  static const std::string kPlaceholder = DefaultGateway();
  if (gateway.empty() || gateway == kPlaceholder) return Fail(ErrNoGateway());
  return {};
}

Result<> EnsureLogin(const Context& ctx, auth::Manager& manager, const CliOptions& options, logging::Logger& log) {
  if (manager.HasSession()) return {};
  if (options.username.empty()) return Fail(Errorf("%w: %s", ErrNoCredentials(), i18n::T("error.noUsername")));
  log.Info("use command-line credentials for sign-in", {{"username", options.username}});
  auto password = LoginPassword(options);
  if (!password) return Fail(password.error());
  if (password->empty()) return Fail(ErrEmptyPassword());
  return manager.Login(ctx, options.username, *password, "");
}

}  // namespace qb::quillbridge
