// How long a Wait on a captcha session lasts.
#pragma once

#include <chrono>

namespace qb::captcha {

// `requested` when above 0, else the session's `configured` time-out when above 0, else 180 s.
std::chrono::milliseconds ResolveTimeout(std::chrono::milliseconds requested, std::chrono::milliseconds configured);

}  // namespace qb::captcha
