// The one line that the headless run shows for an error after its translated heading.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "config/limits.h"
#include "securestore/vault.h"

namespace qb::quillbridge {

// The sentence for `err` in the current language, the first that applies:
// - a refused upload pre-check anywhere in the error's chain gives the sentence of its fail
//   code: "MEMBER_EXPIRED", "STORAGE_QUOTA_INSUFFICIENT" and "LITERATURE_QUOTA_INSUFFICIENT"
//   their own; a code beginning with "error." is itself a translation key (shown as it is when
//   no pack has it); any other code, the empty one too, the general pre-check sentence;
// - a library that no channel could read (datasource::SourceUnavailableError): a missing data
//   directory names it and the -zotero-dir option; an unreadable one has the window's sentence;
// - a refused certificate says so, naming the address and the transport's reason;
// - a secure connection that could not be made says so, naming the address and the transport's
//   reason, and asks whether the address should begin with http:// and its port is right;
// - a failure of the network says that the service at the address did not answer in time or
//   cannot be reached;
// - every other error has the window's sentence (appsvc::FriendlyError), and a chain that none
//   of its rules names the general sentence of its package (appsvc::TextSentence); the
//   technical chain is for the log.
std::string UserFacingError(const Error& err);

// The line shown when the library cannot be opened: "ds.zotero.notFound" before the sentence
// of a missing data directory; otherwise a heading saying that the library cannot be read,
// then what is wrong: a data directory (or a folder above it) that is a file, a database file
// that is a symbolic link to nothing (naming what it points to), a temporary folder that takes
// no copy of the database, a database file the user may not read, an empty or damaged one, or
// the window's sentence for anything else.
std::string SourceFailureLine(const Error& err);

// The line shown for a gateway variable (FOLIOSCRIBE_SYNC_GATEWAY) that the configuration
// passed over for `fault`: it names the variable and the fault and shows `value` safely
// (as http::RedactURL shows an address, quoted, invalid bytes escaped, a long value cut and its
// length said). nullopt for a fault it has no sentence for.
std::optional<std::string> IgnoredGatewayLine(std::string_view value, config::TextFault fault);

// The line shown for a failed sign-in: a session file that cannot be read has its own sentence
// alone (appsvc::VaultFileSentence: no sign-in was tried); the service's refusal of the account
// keeps the heading "login.failed" before the refusal's own words; a refusal of the program's
// client credentials, an address that is no sign-in endpoint, a sign-in service that is down,
// missing client credentials, an empty password and the failures UserFacingError names get
// "login.failedBecause" with their own sentence; any other refusal of the token endpoint keeps
// "login.failed" before the window's sentence for it, and anything else gets
// "login.failedBecause" with that sentence.
std::string SignInFailureLine(const Error& err);

// The line shown when the run has no session and no user name to sign in with (`err` is
// EnsureLogin's ErrNoCredentials): over a session file that is there and does not open
// (securestore::DamagedItem), a sentence naming it, saying that it is damaged (for one that only
// failed to decrypt: damaged or sealed with another master key, which cannot be told apart) and
// that signing in with -username replaces it; otherwise T("error.noUsername").
std::string NoCredentialsLine(const Error& err);

// The line shown after a sign-in with -username replaced the damaged session file `replaced`.
std::string ReplacedSessionLine(const securestore::DamagedItem& replaced);

}  // namespace qb::quillbridge
