// Signing in for the headless run, with the command-line credentials when no session is stored.
#pragma once

#include <string_view>

#include "auth/manager.h"
#include "base/context.h"
#include "base/error.h"
#include "logging/logger.h"
#include "quillbridge/options.h"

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
// and signs in without a captcha; the sign-in's error is returned as it is. Without a user
// name: ErrNoCredentials, wrapped as "no credentials: <T("error.noUsername")>".
Result<> EnsureLogin(const Context& ctx, auth::Manager& manager, const CliOptions& options, logging::Logger& log);

}  // namespace qb::quillbridge
