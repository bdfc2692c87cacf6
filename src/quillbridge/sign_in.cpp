#include "quillbridge/sign_in.h"

#include "config/config.h"
#include "i18n/i18n.h"
#include "quillbridge/password.h"

namespace qb::quillbridge {

const Error& ErrNoCredentials() {
  static const Error kErr("no credentials");
  return kErr;
}

const Error& ErrEmptyPassword() {
  static const Error kErr("empty password");
  return kErr;
}

Result<> EnsureLogin(const Context& ctx, auth::Manager& manager, const CliOptions& options, logging::Logger& log) {
  // A session file that is there but cannot be read is reported, never signed in over.
  auto stored = manager.StoredSession();
  if (!stored) return Fail(stored.error());
  if (*stored) return {};
  if (options.username.empty()) return Fail(Errorf("%w: %s", ErrNoCredentials(), i18n::T("error.noUsername")));
  log.Info("use command-line credentials for sign-in", {{"username", options.username}});
  auto password = LoginPassword(options);
  if (!password) return Fail(password.error());
  if (password->empty()) return Fail(ErrEmptyPassword());
  return manager.Login(ctx, options.username, *password, "");
}

}  // namespace qb::quillbridge
