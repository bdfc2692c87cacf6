// The one line that the headless run shows for an error after its translated heading.
#pragma once

#include <string>

#include "base/error.h"

namespace qb::quillbridge {

// A refused upload pre-check anywhere in the error's chain gives the sentence of its fail code
// in the current language: "MEMBER_EXPIRED", "STORAGE_QUOTA_INSUFFICIENT" and
// "LITERATURE_QUOTA_INSUFFICIENT" their own; a code beginning with "error." is itself a
// translation key (shown as it is when no pack has it); any other code, the empty one too, the
// general pre-check sentence. Every other error is shown in its own words.
std::string UserFacingError(const Error& err);

}  // namespace qb::quillbridge
