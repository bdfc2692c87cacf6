// The one line that the headless run shows for an error after its translated heading.
#pragma once

#include <string>

#include "base/error.h"

namespace qb::quillbridge {

// The sentence for `err` in the current language, the first that applies:
// - a refused upload pre-check anywhere in the error's chain gives the sentence of its fail
//   code: "MEMBER_EXPIRED", "STORAGE_QUOTA_INSUFFICIENT" and "LITERATURE_QUOTA_INSUFFICIENT"
//   their own; a code beginning with "error." is itself a translation key (shown as it is when
//   no pack has it); any other code, the empty one too, the general pre-check sentence;
// - a library that no channel could read (datasource::SourceUnavailableError) is shown in its
//   own words;
// - a refused certificate says so, naming the address and the transport's reason;
// - a failure of the network says that the service at the address did not answer in time or
//   cannot be reached;
// - every other error is shown in its own words.
std::string UserFacingError(const Error& err);

// The line shown for a failed sign-in: the service's refusal of the account keeps the heading
// "login.failed" before the refusal's own words; a refusal of the program's client
// credentials, an address that is no sign-in endpoint, a sign-in service that is down, missing
// client credentials, an empty password and the failures UserFacingError names get
// "login.failedBecause" with their own sentence; anything else that heading with the error's
// own words.
std::string SignInFailureLine(const Error& err);

}  // namespace qb::quillbridge
