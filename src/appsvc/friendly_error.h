// User-facing sentences for errors, in the current language, and the service's own refusals.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "folioscribe/types.h"
#include "syncengine/errors.h"

namespace qb::appsvc {

// The one sentence the user sees for `err`: empty for none; otherwise the sentence of the first
// cause the rules recognise anywhere in its cause tree (an unavailable data source, a refused
// cloud call, a file of the vault that cannot be read, an ended session, a refused token
// request, missing client credentials, a refused upload pre-check, an unset or unusable gateway
// (its address shown quoted, without user information), the captcha's failures, a passed
// deadline, a cancellation, a network failure, a refused certificate, a secure connection that
// could not be made, naming the address as http::RedactURL shows it); a refusal of the service
// as it stands; then the sentence of a cause that its text names (TextSentence with
// Reach::kCauses: the chains of the lower packages, and the messages stored with a task); and
// otherwise the error's own text, unless it speaks of a password, a captcha or a refused grant,
// which gives the sign-in sentence.
std::string FriendlyError(const std::optional<Error>& err);

// The sentence for a file of the vault that is there but cannot be read
// (securestore::UnreadableFile anywhere in `err`): the session file, the user's key file that
// protects the vault's master key, or the master key file itself; or for a key file that holds
// no key (securestore::DamagedKeyFile) or a master key file that holds no protected master key
// (securestore::DamagedMasterKey). It names the file, says what is wrong with it (no regular
// file, no permission, its size when far too large, the missing target of a link, an empty or
// damaged key file or master key file) and what to do; nullopt for any other error.
std::optional<std::string> VaultFileSentence(const Error& err);

// The sentence for a failed cloud call: an ended session (HTTP or business code 401), no
// permission (HTTP 403), an unavailable service (HTTP 500 and above), an HTTP failure without
// the service's envelope (its status, never its answer), the service's message, or its code
// when it gave no message; nullopt for none of these.
std::optional<std::string> CloudSentence(const folioscribe::APIError& e);

// The sentence for a refused upload pre-check with `fail_code` (compared exactly).
std::string PrecheckMessage(std::string_view fail_code);

// The sentence for a refused upload pre-check as the run reported it: PrecheckMessage of its
// code, except where that would not be true of a quota too small. When something went up
// before the refusal, it says how much, what the rest still needs and (when known) what the
// quota has left; when nothing went up but the literature quota had room for part of the run,
// it says what the run needs against what is left.
std::string PrecheckSentence(const syncengine::PrecheckDeniedError& denied);

// The error's own text, or the translated "no reason given" when there is none.
std::string ErrorText(const std::optional<Error>& err);

// A refusal of the service: an error whose text is the translated sentence itself (not signed
// in, a run already active, an empty name ...). FriendlyError gives it unchanged.
Error Refusal(std::string sentence);

// An error for the user: the translated `prefix` (ending in a full-width colon) followed by the
// cause's text, keeping `cause` for FriendlyError's type tests.
Error WithUserPrefix(std::string prefix, const Error& cause);

}  // namespace qb::appsvc
