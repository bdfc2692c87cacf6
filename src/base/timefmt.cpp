/*
 * Turns system clock moments into fixed text forms and builds such moments from seconds and
 * milliseconds. The local forms share Local, which splits a moment into calendar fields and
 * milliseconds, while HttpDate works in GMT. Texts are put together with snprintf from numbers and
 * fixed English names, so no locale's date names enter them.
 */
#include "base/timefmt.h"

#include <cstdio>
#include <ctime>

namespace qb {

namespace {
struct Parts {
  std::tm tm{};
  int millis = 0;
};

Parts Local(SystemTime t) {
  Parts p;
  auto since = t.time_since_epoch();
  // Rounds down rather than toward zero, so the milliseconds stay within 0 to 999 before 1970 too:
  // -0.25 s becomes second -1 and 750 ms.
  auto secs = std::chrono::floor<std::chrono::seconds>(since);
  p.millis = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(since - secs).count());
  std::time_t tt = static_cast<std::time_t>(secs.count());
  localtime_r(&tt, &p.tm);
  return p;
}
}  // namespace

std::optional<SystemTime> SystemTimeAt(std::time_t seconds, int64_t millis) {
  using std::chrono::duration_cast;
  using Ticks = SystemTime::duration;
  constexpr int64_t kMaxSeconds = duration_cast<std::chrono::seconds>(Ticks::max()).count();
  constexpr int64_t kMaxMillis = duration_cast<std::chrono::milliseconds>(Ticks::max()).count();
  // Checked before the conversion to clock ticks, since that multiplication could itself overflow.
  if (seconds > kMaxSeconds || seconds < -kMaxSeconds) return std::nullopt;
  if (millis > kMaxMillis || millis < -kMaxMillis) return std::nullopt;
  // Both fit on their own; their sum must too.
  const Ticks whole = duration_cast<Ticks>(std::chrono::seconds(seconds));
  const Ticks part = duration_cast<Ticks>(std::chrono::milliseconds(millis));
  // Compares against the room left instead of adding first, as signed overflow is undefined. With
  // nanosecond ticks, 9223372036 s and 854 ms fit, but 855 ms give nullopt.
  if ((part > Ticks::zero() && whole > Ticks::max() - part) || (part < Ticks::zero() && whole < Ticks::min() - part)) {
    return std::nullopt;
  }
  return SystemTime(whole + part);
}

std::string LocalRFC3339Millis(SystemTime t) {
  Parts p = Local(t);
  char buf[96];
  long off = p.tm.tm_gmtoff;
  char zone[32];
  if (off == 0) {
    std::snprintf(zone, sizeof zone, "Z");
  } else {
    char sign = off < 0 ? '-' : '+';
    long a = off < 0 ? -off : off;
    // The sign is split off first, because an offset of -1800 has zero hours and would lose it.
    // 19800 gives "+05:30".
    std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", sign, a / 3600, (a % 3600) / 60);
  }
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%s", p.tm.tm_year + 1900, p.tm.tm_mon + 1,
                p.tm.tm_mday, p.tm.tm_hour, p.tm.tm_min, p.tm.tm_sec, p.millis, zone);
  return buf;
}

// Has whole seconds only, so two moments within the same second get the same stamp.
std::string LocalFileStamp(SystemTime t) {
  Parts p = Local(t);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d-%02d%02d%02d", p.tm.tm_year + 1900, p.tm.tm_mon + 1, p.tm.tm_mday,
                p.tm.tm_hour, p.tm.tm_min, p.tm.tm_sec);
  return buf;
}

std::string LocalDateTime(SystemTime t) {
  Parts p = Local(t);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", p.tm.tm_year + 1900, p.tm.tm_mon + 1, p.tm.tm_mday,
                p.tm.tm_hour, p.tm.tm_min, p.tm.tm_sec);
  return buf;
}

std::string LocalDateTimeMillis(SystemTime t) {
  Parts p = Local(t);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", p.tm.tm_year + 1900, p.tm.tm_mon + 1,
                p.tm.tm_mday, p.tm.tm_hour, p.tm.tm_min, p.tm.tm_sec, p.millis);
  return buf;
}

std::string HttpDate(SystemTime t) {
  // Indexed by tm_wday, which counts from Sunday as 0, and by tm_mon, which counts from January as
  // 0.
  static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[tm.tm_wday], tm.tm_mday, months[tm.tm_mon],
                tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

}  // namespace qb
