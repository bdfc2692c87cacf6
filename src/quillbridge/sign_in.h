// Signing in for the headless run, with the command-line credentials when no session is stored.
#pragma once

#include <optional>
#include <string_view>

#include "auth/manager.h"
#include "base/context.h"
#include "base/error.h"
#include "logging/logger.h"
#include "quillbridge/options.h"
#include "securestore/vault.h"

namespace qb::quillbridge {

// "no credentials": no session is stored and no user name was given.
const Error& ErrNoCredentials();
// "empty password": the password given or read is empty; nothing was sent.
const Error& ErrEmptyPassword();
// With a stored session: nothing is done, and the user name and password are ignored (the
// password is not even asked for). A session file that is there but cannot be read is the
// store's error (auth::Manager::StoredSession), whatever was given. Otherwise, with a user
// name: logs it at info level, takes the password (LoginPassword: the option, else one line
// from standard input), refuses an empty one with ErrEmptyPassword before anything is sent,
// and signs in without a captcha; the sign-in's error is returned as it is. A session file
// that was there and did not open (securestore::DamagedItem) is replaced by that sign-in: once
// it succeeded, a warning names the file (its path, size and whether only its decryption
// failed) and the damaged file's DamagedItem is given, nullopt when there was none. Without a
// user name: ErrNoCredentials, wrapped as "no credentials: <T("error.noUsername")>", or, over
// a damaged session file, as "no credentials: <the store's error>", which carries DamagedItem.
Result<std::optional<securestore::DamagedItem>> EnsureLogin(const Context& ctx, auth::Manager& manager,
                                                           const CliOptions& options, logging::Logger& log);

}  // namespace qb::quillbridge
