// Time texts in the fixed forms the program writes; always the C locale, never the user's.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

namespace qb {

using SystemTime = std::chrono::system_clock::time_point;

// The moment `seconds` and `millis` milliseconds after 1970-01-01 00:00:00 UTC, or nullopt when
// the clock cannot hold it: it counts nanoseconds in 64 bits, about 292 years either side of
// 1970 (1677-09-21 to 2262-04-11).
std::optional<SystemTime> SystemTimeAt(std::time_t seconds, int64_t millis = 0);

// Local time as RFC 3339 with milliseconds and the zone offset: "2026-12-17T12:10:06.123+08:00"
// ("Z" for a zero offset).
std::string LocalRFC3339Millis(SystemTime t);
// Local time as eight date digits, a hyphen and six time digits: "20261217-121006".
std::string LocalFileStamp(SystemTime t);
// Local time as "2026-12-17 12:10:06".
std::string LocalDateTime(SystemTime t);
// Local time as "2026-12-17 12:10:06.123".
std::string LocalDateTimeMillis(SystemTime t);
// The HTTP Date header form in GMT: "Thu, 17 Dec 2026 04:10:06 GMT".
std::string HttpDate(SystemTime t);

}  // namespace qb
