// Status names, times, durations, sizes, percentages and extension lists as pages show them.
#include <gtest/gtest.h>

#include <ctime>

#include "i18n/i18n.h"
#include "workbench/kit/display_texts.h"
#include "local_time.h"

namespace qb::workbench::kit {
namespace {

// Runs the display-text functions over tables of inputs and expected strings, mostly in Chinese,
// with English checked where the wording differs. The language set through i18n is shared by
// everything these functions produce, so the fixture puts it back to Chinese before and after each
// test, and a test may switch to English without cleaning up. Functions that speak of today or
// yesterday take the present moment as an argument, which keeps the results independent of the day
// the tests run.
class DisplayTexts : public ::testing::Test {
 protected:
  void SetUp() override { i18n::SetLanguage(i18n::kZhCN); }
  void TearDown() override { i18n::SetLanguage(i18n::kZhCN); }
};

using testing::Local;

TEST_F(DisplayTexts, StatusModeAndChannelNames) {
  struct Case {
    // A plain function pointer lets one table cover several functions, so each of them must keep
    // this exact signature.
    std::string (*fn)(std::string_view);
    const char* in;
    const char* want;
  };
  // An unknown status comes back unchanged ("retry"), while ModeText answers the incremental
  // wording for an unknown mode. Empty input differs by function: StatusText stays empty,
  // HistoryStatusLabel means every status, and ChannelText says not detected.
  const Case cases[] = {
      {StatusText, "idle", "空闲"},          {StatusText, "partial-failed", "部分失败"},
      {StatusText, "login-expired", "登录已过期"}, {StatusText, "retry", "retry"},
      {StatusText, "", ""},                   {TaskStatusText, "running", "进行中"},
      {TaskStatusText, "failed", "失败"},     {HistoryStatusLabel, "", "全部状态"},
      {HistoryStatusLabel, "failed", "全部失败"}, {HistoryStatusLabel, "running", "进行中"},
      {ModeText, "full", "全量同步"},         {ModeText, "retry", "增量同步"},
      {ModeText, "", "增量同步"},             {ChannelText, "api", "本地 API"},
      {ChannelText, "snapshot", "只读快照"},  {ChannelText, "", "未检测"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.fn(c.in), c.want) << c.in;
  EXPECT_TRUE(ApiServiceDown("snapshot"));
  EXPECT_FALSE(ApiServiceDown("api"));
  EXPECT_EQ(EmptyDash(""), "—");
  EXPECT_EQ(EmptyDash("x"), "x");
  // States on their way to a stop, such as pausing and cancelling, still count as active; paused
  // does not.
  for (const char* s : {"running", "pausing", "cancelling", "scanning"}) EXPECT_TRUE(IsActiveRunStatus(s)) << s;
  for (const char* s : {"idle", "paused", "completed", ""}) EXPECT_FALSE(IsActiveRunStatus(s)) << s;
}

TEST_F(DisplayTexts, NamesFollowTheLanguage) {
  i18n::SetLanguage(i18n::kEnUS);
  EXPECT_EQ(StatusText("paused"), "Paused");
  EXPECT_EQ(FormatTS("2026-03-14 09:05:00", Local(2026, 3, 14, 12, 0)), "Today 09:05");
  // The span is 1 h 2 min 3 s; from an hour upwards the seconds are dropped.
  EXPECT_EQ(DurationText("2026-03-14 09:00:00", "2026-03-14 10:02:03"), "1 h 2 min");
}

TEST_F(DisplayTexts, TimesRelativeToToday) {
  struct Case {
    const char* stored;
    TimePoint now;
    bool seconds;
    const char* want;
  };
  // Days are counted by the calendar, not by 24 hours: 23:59:59 seen at 00:01 is 61 seconds old,
  // yet already yesterday. Yesterday is tested before the year, so 31 December seen on 1 January
  // needs no date. Other days show the year only when it differs from the present one, future days
  // included. Text that is not a real stored time, such as 30 February or one with a "T", is shown
  // as it stands.
  const Case cases[] = {
      {"2026-03-14 00:30:00", Local(2026, 3, 14, 18, 0), false, "今天 00:30"},
      {"2026-03-13 23:59:59", Local(2026, 3, 14, 0, 1), false, "昨天 23:59"},
      {"2026-03-13 23:59:59", Local(2026, 3, 14, 0, 1), true, "昨天 23:59:59"},
      {"2025-12-31 23:59:00", Local(2026, 1, 1, 8, 0), false, "昨天 23:59"},
      {"2025-12-30 23:59:00", Local(2026, 1, 1, 8, 0), false, "2025-12-30 23:59"},
      {"2026-02-01 07:08:09", Local(2026, 3, 14, 8, 0), false, "02-01 07:08"},
      {"2026-03-15 07:08:09", Local(2026, 3, 14, 8, 0), false, "03-15 07:08"},
      {"", Local(2026, 3, 14, 8, 0), false, "—"},
      {"yesterday", Local(2026, 3, 14, 8, 0), false, "yesterday"},
      {"2026-02-30 10:00:00", Local(2026, 3, 14, 8, 0), false, "2026-02-30 10:00:00"},
      {"2026-03-14T10:00:00", Local(2026, 3, 14, 8, 0), false, "2026-03-14T10:00:00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.seconds ? FormatTSSeconds(c.stored, c.now) : FormatTS(c.stored, c.now), c.want) << c.stored;
  }
}

// A moment inside a sentence ("开始于 %s", "started %s"): English says on which day before the
// clock, Chinese as the table shows it.
TEST_F(DisplayTexts, TimesInsideASentence) {
  struct Case {
    const char* stored;
    TimePoint now;
    const char* chinese;
    const char* english;
  };
  // Only a time that could be read gets "on" and "at" around it; the dash and unreadable text stay
  // bare in both languages.
  const Case cases[] = {
      {"2026-03-14 09:30:00", Local(2026, 3, 14, 18, 0), "今天 09:30", "today at 09:30"},
      {"2026-03-13 23:59:59", Local(2026, 3, 14, 0, 1), "昨天 23:59", "yesterday at 23:59"},
      {"2026-02-01 07:08:09", Local(2026, 3, 14, 8, 0), "02-01 07:08", "on 02-01 at 07:08"},
      {"2025-12-30 23:59:00", Local(2026, 1, 1, 8, 0), "2025-12-30 23:59", "on 2025-12-30 at 23:59"},
      {"", Local(2026, 3, 14, 8, 0), "—", "—"},
      {"yesterday", Local(2026, 3, 14, 8, 0), "yesterday", "yesterday"},
  };
  for (const auto& c : cases) {
    // Set on every pass, because the previous row left the language at English.
    i18n::SetLanguage(i18n::kZhCN);
    EXPECT_EQ(FormatTSPhrase(c.stored, c.now), c.chinese) << c.stored;
    i18n::SetLanguage(i18n::kEnUS);
    EXPECT_EQ(FormatTSPhrase(c.stored, c.now), c.english) << c.stored;
  }
}

TEST_F(DisplayTexts, Durations) {
  struct Case {
    const char* start;
    const char* end;
    const char* want;
  };
  // Hours are the largest unit: 23:30:00 to 01:45:10 two days later is 24 h plus 2 h 15 min 10 s,
  // shown as 26 hours 15 minutes. Equal times give zero seconds, but an end before its start gives
  // the dash, as does a side that cannot be read.
  const Case cases[] = {
      {"2026-03-14 10:00:00", "2026-03-14 10:00:00", "0 秒"},
      {"2026-03-14 10:00:00", "2026-03-14 10:00:59", "59 秒"},
      {"2026-03-14 10:00:00", "2026-03-14 10:59:59", "59 分 59 秒"},
      {"2026-03-14 10:00:00", "2026-03-14 11:00:00", "1 小时 0 分"},
      {"2026-03-14 23:30:00", "2026-03-16 01:45:10", "26 小时 15 分"},
      {"2026-03-14 10:00:01", "2026-03-14 10:00:00", "—"},
      {"", "2026-03-14 10:00:00", "—"},
      {"2026-03-14 10:00:00", "later", "—"},
  };
  for (const auto& c : cases) EXPECT_EQ(DurationText(c.start, c.end), c.want) << c.start << " → " << c.end;
}

// The clock holds about 292 years either side of 1970; a stored time beyond that (a damaged or
// hand-edited row) does not read as a moment instead of wrapping around.
TEST_F(DisplayTexts, StoredTimesOutsideTheClocksRangeDoNotRead) {
  struct Case {
    const char* stored;
    bool reads;
  };
  // 1970 plus 292 years falls in 2262, so the end of 2261 reads and the start of 2263 does not.
  const Case cases[] = {
      {"2026-03-14 09:05:00", true},  {"1970-01-01 00:00:00", true}, {"1700-01-01 00:00:00", true},
      {"2261-12-31 23:59:59", true},  {"4052-12-17 15:04:05", false}, {"9999-12-31 23:59:59", false},
      {"2263-01-01 00:00:00", false}, {"1600-06-01 12:00:00", false}, {"0001-01-01 00:00:00", false},
  };
  for (const auto& c : cases) {
    auto at = StoredTime(c.stored);
    ASSERT_EQ(at.has_value(), c.reads) << c.stored;
    // Rows that are expected not to read end here, as there is no moment to format.
    if (!at) continue;
    // A moment that reads is the stored local time itself.
    std::time_t t = std::chrono::system_clock::to_time_t(*at);
    std::tm tm{};
    // Formatting in local time makes the round trip exact; a moment read as UTC would come back
    // shifted wherever the local zone differs.
    localtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
    EXPECT_EQ(std::string(text), c.stored);
  }
}

TEST_F(DisplayTexts, ElapsedTimeOfARunIsRoundedToWholeSecondsInTheSameWords) {
  using namespace std::chrono_literals;
  const TimePoint start = Local(2026, 3, 14, 10, 0);
  struct Case {
    std::chrono::milliseconds took;
    const char* want;
  };
  // Rounding comes before the split into units: 59.6 s becomes 60 s and then 1 minute 0 seconds,
  // never "60 seconds".
  const Case cases[] = {
      {0ms, "0 秒"}, {499ms, "0 秒"}, {59'600ms, "1 分 0 秒"}, {61'400ms, "1 分 1 秒"}, {3'600'000ms, "1 小时 0 分"},
  };
  for (const auto& c : cases) EXPECT_EQ(ElapsedText(start, start + c.took), c.want) << c.took.count() << " ms";
  EXPECT_EQ(ElapsedText(start, start - 1s), "—");
  i18n::SetLanguage(i18n::kEnUS);
  EXPECT_EQ(ElapsedText(start, start + 61s), "1 min 1 s") << "one format per language, as the history's";
  EXPECT_EQ(ClockText(Local(2026, 3, 14, 9, 5, 7)), "09:05:07");
  // A default TimePoint is the clock's zero, which ClockText takes to mean no time.
  EXPECT_EQ(ClockText(TimePoint{}), "--:--:--") << "a log line whose stored time could not be read";
}

TEST_F(DisplayTexts, PercentagesInWholeNumbers) {
  struct Case {
    int64_t done, total;
    const char* whole;
    const char* rounded;
  };
  // Percent cuts and Percent64 rounds, so 2/3 gives 66% and 67%. 29 and 57 of 100 catch
  // floating-point cutting, where 0.29 * 100 falls just below 29. The INT64_MAX row catches a
  // multiplication by 100 that overflows, and a double that cannot tell the two numbers apart. A
  // total of zero or less gives the dash.
  const Case cases[] = {
      {53, 100, "53%", "53%"},  {29, 100, "29%", "29%"},  {57, 100, "57%", "57%"},
      {2, 3, "66%", "67%"},     {1, 3, "33%", "33%"},     {5, 0, "—", "—"},
      {7, 5, "100%", "100%"},   {0, 5, "0%", "0%"},
      {5, -1, "—", "—"},        {999999, 1000000, "99%", "100%"},
      {INT64_MAX - 1, INT64_MAX, "99%", "100%"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Percent(c.done, c.total), c.whole) << c.done << "/" << c.total;
    EXPECT_EQ(Percent64(c.done, c.total), c.rounded) << c.done << "/" << c.total;
  }
  EXPECT_EQ(Percent(-4, 5), "0%");
  EXPECT_FLOAT_EQ(Fraction(1, 4), 0.25f);
  EXPECT_FLOAT_EQ(Fraction(9, 4), 1.0f);
  // Without a total the fraction is 0, where the percentage texts show a dash.
  EXPECT_FLOAT_EQ(Fraction(3, 0), 0.0f);
}

TEST_F(DisplayTexts, ExtensionLists) {
  // Entries are lower-cased and given a leading dot if they lack one; full-width punctuation
  // separates like ASCII, and empty entries vanish.
  EXPECT_EQ(SplitExt("pdf, .DOCX；epub;;"), (std::vector<std::string>{".pdf", ".docx", ".epub"}));
  // Spaces separate too, and duplicates are kept in their order.
  EXPECT_EQ(SplitExt(" pdf，pdf  djvu "), (std::vector<std::string>{".pdf", ".pdf", ".djvu"}));
  EXPECT_EQ(SplitExt(""), std::vector<std::string>{});
  // U+3000 is the full-width space, which must not become part of the extension.
  EXPECT_EQ(SplitExt("\u3000pdf\u3000"), (std::vector<std::string>{".pdf"}));
  EXPECT_EQ(JoinExt({".pdf", ".docx"}), ".pdf, .docx");
}

}  // namespace
}  // namespace qb::workbench::kit
