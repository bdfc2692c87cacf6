/*
 * Makes sure a session exists before the headless run goes on. The stored session is checked first
 * and decides the path: a usable one ends the work, an unreadable one is an error, and a missing
 * or damaged one leads to a sign-in with the given user name. The damage is remembered across the
 * sign-in and reported only after it succeeded.
 */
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

Result<std::optional<securestore::DamagedItem>> EnsureLogin(const Context& ctx, auth::Manager& manager,
                                                           const CliOptions& options, logging::Logger& log) {
  using Replaced = std::optional<securestore::DamagedItem>;
  // A session file that is there but cannot be read is reported, never signed in over.
  auto stored = manager.CheckStoredSession();
  if (!stored) return Fail(stored.error());
  if (stored->present) return Replaced();
  if (options.username.empty()) {
    // Both errors are wrapped, so a caller can test for the missing credentials and still reach
    // the damaged file's details.
    if (stored->damaged) return Fail(Errorf("%w: %w", ErrNoCredentials(), *stored->damaged));
    return Fail(Errorf("%w: %s", ErrNoCredentials(), i18n::T("error.noUsername")));
  }
  log.Info("use command-line credentials for sign-in", {{"username", options.username}});
  auto password = LoginPassword(options);
  if (!password) return Fail(password.error());
  if (password->empty()) return Fail(ErrEmptyPassword());
  if (auto signed_in = manager.Login(ctx, options.username, *password, ""); !signed_in) return Fail(signed_in.error());
  if (!stored->damaged) return Replaced();
  // The result of As is used without a null check: this relies on CheckStoredSession setting
  // damaged only to an error that carries a DamagedItem.
  const securestore::DamagedItem& damaged = *stored->damaged->As<securestore::DamagedItem>();
  log.Warn("damaged session replaced by sign-in", {{"path", damaged.path},
                                                   {"bytes", damaged.size},
                                                   {"failed_at_decryption", damaged.failed_at_decryption},
                                                   {"error", *stored->damaged}});
  return Replaced(damaged);
}

}  // namespace qb::quillbridge
