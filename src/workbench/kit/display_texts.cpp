/*
 * Turns status codes, stored times, counts and extension lists into texts for display. A stored
 * time is parsed strictly, then sorted into today, yesterday, this year or another year, and
 * finally worded; both kinds of duration end in DurationSeconds. The status functions form a chain
 * in which each handles its own exceptions and passes the rest on. Input that cannot be used gives
 * a dash or comes back as it was, depending on the function, and no state is kept here.
 */
#include "workbench/kit/display_texts.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <limits>
#include <optional>

#include "base/format.h"
#include "base/strings.h"
#include "base/timefmt.h"
#include "i18n/i18n.h"

namespace qb::workbench::kit {

using i18n::T;
using i18n::Tf;

std::string StatusText(std::string_view status) {
  if (status == "idle") return T("空闲");
  if (status == "scanning") return T("正在扫描");
  if (status == "running") return T("同步中");
  if (status == "pausing") return T("正在暂停");
  if (status == "cancelling") return T("正在取消");
  if (status == "paused") return T("已暂停");
  if (status == "cancelled") return T("已取消");
  if (status == "completed") return T("已完成");
  if (status == "failed") return T("失败");
  if (status == "partial-failed") return T("部分失败");
  if (status == "interrupted") return T("已中断");
  if (status == "login-expired") return T("登录已过期");
  // An unknown status is shown untranslated, and an empty one gives an empty text.
  return std::string(status);
}

std::string TaskStatusText(std::string_view status) {
  if (status == "running") return T("进行中");
  return StatusText(status);
}

std::string HistoryStatusLabel(std::string_view status) {
  // Tested before the chain is entered, because StatusText would turn an empty status into an
  // empty label.
  if (status.empty()) return T("全部状态");
  if (status == "failed") return T("全部失败");
  return TaskStatusText(status);
}

std::string ModeText(std::string_view mode) { return mode == "full" ? T("全量同步") : T("增量同步"); }

std::string ChannelText(std::string_view channel) {
  if (channel == "api") return T("本地 API");
  if (channel == "snapshot") return T("只读快照");
  return T("未检测");
}

// Only the snapshot channel counts as down; an empty or unknown channel, which ChannelText calls
// undetected, does not.
bool ApiServiceDown(std::string_view channel) { return channel == "snapshot"; }

bool IsActiveRunStatus(std::string_view status) {
  return status == "running" || status == "pausing" || status == "cancelling" || status == "scanning";
}

std::string EmptyDash(std::string_view text) { return text.empty() ? "—" : std::string(text); }

// Both wordings are formatted before ForCount gets them, so each must accept the count as its
// argument.
std::string ItemCountText(int64_t n) { return i18n::ForCount(n, Tf("one.items", n), Tf("%d 篇文献", n)); }
std::string CollectionCountText(int64_t n) { return i18n::ForCount(n, Tf("one.collections", n), Tf("%d 个集合", n)); }
std::string SelectedItemsText(int64_t n) { return i18n::ForCount(n, Tf("one.itemsSelected", n), Tf("已选 %d 篇", n)); }

namespace {

// "2006-01-02 15:04:05" as local broken-down time; digits only where digits belong.
std::optional<std::tm> ParseStored(std::string_view s) {
  // The length check comes first and makes every fixed index below valid.
  if (s.size() != 19 || s[4] != '-' || s[7] != '-' || s[10] != ' ' || s[13] != ':' || s[16] != ':') return std::nullopt;
  // Takes digits only, so signs and blanks are refused. With at most four digits the int cannot
  // overflow.
  auto num = [&](size_t at, size_t len) -> std::optional<int> {
    int v = 0;
    for (size_t i = at; i < at + len; ++i) {
      if (s[i] < '0' || s[i] > '9') return std::nullopt;
      v = v * 10 + (s[i] - '0');
    }
    return v;
  };
  auto year = num(0, 4), month = num(5, 2), day = num(8, 2), hour = num(11, 2), minute = num(14, 2), second = num(17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  // Hour, minute and second need no lower bound, since `num` cannot give a negative value.
  if (*month < 1 || *month > 12 || *day < 1 || *day > 31 || *hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
  std::tm tm{};
  // std::tm counts years from 1900 and months from 0, so 2006-01 is stored as 106 and 0.
  tm.tm_year = *year - 1900;
  tm.tm_mon = *month - 1;
  tm.tm_mday = *day;
  tm.tm_hour = *hour;
  tm.tm_min = *minute;
  tm.tm_sec = *second;
  // A negative value lets mktime work out whether daylight saving applies on that date.
  tm.tm_isdst = -1;
  // A day past the month's end (2 February 30) does not parse.
  std::tm check = tm;
  // mktime rolls such a day over into March in `check`, so the comparison fails, while `tm` keeps
  // the fields as read. The hour is not compared, because mktime may move a time that falls into a
  // daylight saving gap.
  if (std::mktime(&check) == -1 || check.tm_mday != tm.tm_mday || check.tm_mon != tm.tm_mon) return std::nullopt;
  return tm;
}

std::tm LocalDate(TimePoint t) {
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  return tm;
}

bool SameDate(const std::tm& a, const std::tm& b) {
  return a.tm_year == b.tm_year && a.tm_mon == b.tm_mon && a.tm_mday == b.tm_mday;
}

// Which day a stored time falls on, seen from `now`, with its date and clock texts.
struct DayAndClock {
  enum class Day { kToday, kYesterday, kThisYear, kEarlier } day;
  std::string date;  // "01-02" this year, "2006-01-02" before
  std::string clock;
};

// Compares calendar dates, not elapsed hours: 23:59 seen two minutes later is already yesterday.
// The date stays empty for today and yesterday, where a word takes its place. Later dates have no
// case of their own: one later this year is kThisYear, one in a later year kEarlier.
DayAndClock SplitStored(const std::tm& tm, TimePoint now, bool seconds) {
  std::string clock = seconds ? Sprintf("%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec) : Sprintf("%02d:%02d", tm.tm_hour, tm.tm_min);
  std::tm today = LocalDate(now);
  using Day = DayAndClock::Day;
  if (SameDate(tm, today)) return {Day::kToday, "", clock};
  // One calendar day before today: noon of today's date minus a day, safe across DST changes.
  std::tm noon = today;
  noon.tm_hour = 12;
  noon.tm_min = 0;
  noon.tm_sec = 0;
  // On the first of a month this gives day 0, which mktime turns into the last day of the month
  // before.
  noon.tm_mday -= 1;
  noon.tm_isdst = -1;
  std::time_t yesterday_t = std::mktime(&noon);
  std::tm yesterday{};
  localtime_r(&yesterday_t, &yesterday);
  if (SameDate(tm, yesterday)) return {Day::kYesterday, "", clock};
  // Must follow the test for yesterday: on 1 January, 31 December should read as yesterday and not
  // as a date of another year.
  if (tm.tm_year == today.tm_year) return {Day::kThisYear, Sprintf("%02d-%02d", tm.tm_mon + 1, tm.tm_mday), clock};
  return {Day::kEarlier, Sprintf("%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday), clock};
}

std::string FormatClockIn(std::string_view stored, TimePoint now, bool seconds) {
  if (stored.empty()) return "—";
  auto tm = ParseStored(stored);
  if (!tm) return std::string(stored);
  DayAndClock at = SplitStored(*tm, now, seconds);
  switch (at.day) {
    // The text to translate ends in a blank, so the clock is appended without one.
    case DayAndClock::Day::kToday: return T("今天 ") + at.clock;
    case DayAndClock::Day::kYesterday: return T("昨天 ") + at.clock;
    case DayAndClock::Day::kThisYear:
    case DayAndClock::Day::kEarlier: break;
  }
  return at.date + " " + at.clock;
}

}  // namespace

std::optional<TimePoint> StoredTime(std::string_view stored) {
  auto tm = ParseStored(stored);
  if (!tm) return std::nullopt;
  return SystemTimeAt(std::mktime(&*tm));
}

std::string FormatTS(std::string_view stored, TimePoint now) { return FormatClockIn(stored, now, false); }

std::string FormatTSPhrase(std::string_view stored, TimePoint now) {
  if (stored.empty()) return "—";
  auto tm = ParseStored(stored);
  if (!tm) return std::string(stored);
  DayAndClock at = SplitStored(*tm, now, false);
  switch (at.day) {
    // Date and clock go in as arguments instead of being appended, so a translation can place them
    // anywhere in its phrase.
    case DayAndClock::Day::kToday: return Tf("time.today", at.clock);
    case DayAndClock::Day::kYesterday: return Tf("time.yesterday", at.clock);
    case DayAndClock::Day::kThisYear:
    case DayAndClock::Day::kEarlier: return Tf("time.onDate", at.date, at.clock);
  }
  return std::string(stored);
}
std::string FormatTSSeconds(std::string_view stored, TimePoint now) { return FormatClockIn(stored, now, true); }

std::string DurationText(std::string_view start, std::string_view end) {
  auto a = ParseStored(start), b = ParseStored(end);
  if (!a || !b) return "—";
  // Going through mktime counts real seconds, so an interval across a daylight saving change is
  // not off by an hour.
  std::time_t ta = std::mktime(&*a), tb = std::mktime(&*b);
  if (tb < ta) return "—";
  return DurationSeconds(static_cast<int64_t>(tb - ta));
}

std::string DurationSeconds(int64_t d) {
  if (d < 60) return Tf("%d 秒", d);
  // Seconds are dropped from an hour on: 3725 gives 1 hour and 2 minutes. The callers here rule
  // out negative values, which would take the branch for seconds.
  if (d >= 3600) return Tf("%d 小时 %d 分", d / 3600, (d / 60) % 60);
  return Tf("%d 分 %d 秒", d / 60, d % 60);
}

std::string ElapsedText(TimePoint start, TimePoint end) {
  if (end < start) return "—";
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(end - start).count();
  // Adding half a second before the division rounds to the nearest: 1499 ms gives 1 and 1500 ms
  // gives 2.
  return DurationSeconds((ms + 500) / 1000);
}

std::string ClockText(TimePoint t) {
  // A default-constructed time point is the clock's epoch and stands for a time not set.
  if (t == TimePoint{}) return "--:--:--";
  std::tm tm = LocalDate(t);
  return Sprintf("%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
}

std::string Percent(int64_t done, int64_t total) {
  if (total <= 0) return "—";
  int64_t whole = 0;
  // Settles finished and overshot counts first. Below that the division truncates, so 999 of 1000
  // shows 99% and only a complete count shows 100%.
  if (done >= total) {
    whole = 100;
  } else if (done > 0) {
    // Whole numbers, so 53 of 100 shows 53%; counts too large to multiply exactly are rare.
    whole = done <= std::numeric_limits<int64_t>::max() / 100
                ? done * 100 / total
                : static_cast<int64_t>(static_cast<long double>(done) * 100 / static_cast<long double>(total));
  }
  return Sprintf("%d%%", whole);
}

std::string Percent64(int64_t done, int64_t total) {
  if (total <= 0) return "—";
  // Rounding can reach 100% early: 999 of 1000 is 99.9 and shows as 100%, unlike in Percent.
  double p = std::min(100.0, static_cast<double>(done) / static_cast<double>(total) * 100.0);
  return Sprintf("%.0f%%", p);
}

float Fraction(int64_t done, int64_t total) {
  if (total <= 0) return 0;
  // The division is done in double because a float holds whole numbers exactly only up to 2^24.
  return std::clamp(static_cast<float>(static_cast<double>(done) / static_cast<double>(total)), 0.0f, 1.0f);
}

// For "PDF, .docx" the comma flushes "PDF" as ".pdf", the blank flushes an empty field that is
// dropped, and the end flushes ".docx".
std::vector<std::string> SplitExt(std::string_view text) {
  std::vector<std::string> out;
  std::string field;
  auto flush = [&] {
    std::string f = ToLowerASCII(TrimSpace(field));
    field.clear();
    if (f.empty()) return;
    if (f[0] != '.') f.insert(f.begin(), '.');
    out.push_back(std::move(f));
  };
  for (size_t i = 0; i < text.size();) {
    size_t n = 0;
    // Reads whole characters because the full-width comma and semicolon take several bytes in
    // UTF-8. `n` is the step to the next character, so it must be at least 1 for the loop to end.
    char32_t r = DecodeRune(text, i, &n);
    if (r == ' ' || r == ',' || r == ';' || r == U'\uFF0C' || r == U'\uFF1B') {
      flush();
    } else {
      field.append(text.substr(i, n));
    }
    i += n;
  }
  // The last field has no separator behind it to flush it.
  flush();
  return out;
}

std::string JoinExt(const std::vector<std::string>& exts) { return JoinStrings(exts, ", "); }

}  // namespace qb::workbench::kit
