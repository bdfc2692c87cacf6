// The history page's logic by tables: the filters (status, mode, days across midnight), number
// grouping, scope texts and the split of a task's items.
#include <gtest/gtest.h>

#include <ctime>

#include "i18n/i18n.h"
#include "workbench/pages/history_view.h"
#include "local_time.h"

namespace qb::workbench::pages {

// Feeds the history page's functions fixed tasks, filters and run states and compares their exact
// results. The current time is passed in as a value, so the results don't depend on when the tests
// run. Most tests loop over a table of cases and stream the row's inputs into the failure message.
// The fixture pins the display language because the expected labels are Chinese text. PrintTo
// stands outside the unnamed namespace so that GoogleTest's lookup by argument type can find it
// and print counts as total/uploaded/skipped/failed.
void PrintTo(const TaskCounts& c, std::ostream* os) {
  if (!c.known) {
    *os << "none";
    return;
  }
  *os << c.total << "/" << c.uploaded << "/" << c.skipped << "/" << c.failed;
}

namespace {

class HistoryView : public ::testing::Test {
 protected:
  // The language setting outlives a single test, and one test below switches it to English.
  // Setting it both before and after keeps the tests independent of their order; TearDown also
  // runs after a fatal assertion.
  void SetUp() override { i18n::SetLanguage(i18n::kZhCN); }
  void TearDown() override { i18n::SetLanguage(i18n::kZhCN); }
};

using testing::Local;

// Sets just the four fields these tests vary and leaves the rest at their defaults; started is
// local time as text, "YYYY-MM-DD HH:MM:SS".
appsvc::TaskView Task(int64_t id, std::string status, std::string mode, std::string started) {
  appsvc::TaskView t;
  t.ID = id;
  t.Status = std::move(status);
  t.Mode = std::move(mode);
  t.StartedAt = std::move(started);
  return t;
}

// The pointers refer to the caller's tasks, which must still be alive here. Comparing the ids as
// one vector checks both which tasks passed and their order.
std::vector<int64_t> Ids(const std::vector<const appsvc::TaskView*>& tasks) {
  std::vector<int64_t> ids;
  for (const auto* t : tasks) ids.push_back(t->ID);
  return ids;
}

TEST_F(HistoryView, TimeFiltersCountFromLocalMidnightOrBackInWholeDays) {
  const TimePoint now = Local(2026, 3, 14, 0, 20, 0);  // twenty minutes past midnight
  struct Case {
    const char* started;
    int days;
    bool within;
  };
  // One day means since local midnight: 23:59:59 is only 20 minutes and 1 second before now, yet
  // it fails. Longer spans count back from now itself and include the boundary: 30 days before
  // March 14, 00:20:00 is February 12, 00:20:00, and one second earlier fails.
  const Case cases[] = {
      {"2026-03-14 00:00:00", 1, true},
      {"2026-03-13 23:59:59", 1, false},  // a second before midnight is yesterday
      {"2026-03-13 23:59:59", 7, true},
      {"2026-03-07 00:20:00", 7, true},   // exactly 7 × 24 hours back
      {"2026-03-07 00:19:59", 7, false},
      {"2026-02-12 00:20:00", 30, true},
      {"2026-02-12 00:19:59", 30, false},
      {"not a time", 0, true},  // without a time filter every task passes
      {"not a time", 1, false},
      {"", 30, false},
      {"2026-03-14 00:00:00", 0, true},
  };
  for (const auto& c : cases) EXPECT_EQ(TaskWithinDays(c.started, c.days, now), c.within) << c.started << " within " << c.days;
}

TEST_F(HistoryView, FiltersMatchExactlyAndKeepTheListOrder) {
  const TimePoint now = Local(2026, 3, 14, 12, 0, 0);
  // Ids descend, so a result that was re-sorted or reversed shows up as a wrong order.
  const std::vector<appsvc::TaskView> tasks = {
      Task(6, "failed", "full", "2026-03-14 09:00:00"),
      Task(5, "partial-failed", "incremental", "2026-03-14 08:00:00"),
      Task(4, "paused", "incremental", "2026-03-13 08:00:00"),
      Task(3, "completed", "retry", "2026-03-12 08:00:00"),
      Task(2, "running", "full", "garbled"),
      Task(1, "failed", "incremental", "2026-01-02 08:00:00"),
  };
  struct Case {
    HistoryFilter filter;
    std::vector<int64_t> ids;
  };
  // Fields left out of a filter keep their defaults and let every task through. With seven days
  // the limit is March 7, 12:00, so task 1 from January drops out along with the garbled task 2.
  const Case cases[] = {
      {{}, {6, 5, 4, 3, 2, 1}},
      {{.status = "failed"}, {6, 1}},  // not "partial-failed"
      {{.mode = "incremental"}, {5, 4, 1}},  // a retry never passes a mode filter
      {{.mode = "full", .days = 1}, {6}},
      {{.days = 7}, {6, 5, 4, 3}},  // an unreadable start passes only without a time filter
      {{.status = "completed", .mode = "full"}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Ids(FilteredTasks(tasks, c.filter, now)), c.ids) << c.filter.status << "/" << c.filter.mode << "/" << c.filter.days;
  }
  // The default filter counts as inactive; setting the days alone is enough to make it active.
  EXPECT_FALSE(HistoryFilter{}.Active());
  EXPECT_TRUE(HistoryFilter{.days = 30}.Active());
}

TEST_F(HistoryView, FilterLabels) {
  // Statuses are compared as raw values, modes and days as their labels. The first entry of each
  // list is the choice that doesn't filter. Running, paused and retry are not offered as choices.
  std::vector<std::string> status, mode, days;
  for (const auto& v : HistoryStatusValues()) status.push_back(v);
  for (const auto& v : HistoryModeValues()) mode.push_back(HistoryModeLabel(v));
  for (int v : HistoryDaysValues()) days.push_back(HistoryDaysLabel(v));
  EXPECT_EQ(status, (std::vector<std::string>{"", "completed", "partial-failed", "failed", "cancelled", "interrupted", "login-expired"}));
  EXPECT_EQ(mode, (std::vector<std::string>{"全部类型", "增量同步", "全量同步"}));
  EXPECT_EQ(days, (std::vector<std::string>{"全部时间", "今天", "最近 7 天", "最近 30 天"}));
}

TEST_F(HistoryView, NumbersAreGroupedByThousands) {
  struct Case {
    int64_t n;
    const char* text;
  };
  // The minus sign must not count as a digit: -999 stays without a comma, although its text is
  // four characters long.
  const Case cases[] = {{0, "0"}, {999, "999"}, {1000, "1,000"}, {1234, "1,234"}, {1234567, "1,234,567"}, {-1234, "-1,234"}, {-999, "-999"}};
  for (const auto& c : cases) EXPECT_EQ(HistNumber(c.n), c.text);
}

TEST_F(HistoryView, ScopeTextsAndTheWorkspaceName) {
  // A retry is described with the same words as an incremental sync. The folder is appended after
  // a dot only when there is one, and an empty workspace name gets a placeholder.
  appsvc::TaskView task = Task(1, "completed", "retry", "");
  EXPECT_EQ(TaskScopeText(task), "增量同步");
  task.Mode = "full";
  task.TargetFolder = "课题组 / 2026";
  EXPECT_EQ(TaskScopeText(task), "全量同步 · 课题组 / 2026");
  EXPECT_EQ(HistorySpaceName(""), "未知工作空间");
  EXPECT_EQ(HistorySpaceName("个人空间"), "个人空间");
}

TEST_F(HistoryView, ItemsSplitIntoSyncedAndOthersInStoredOrder) {
  const std::vector<appsvc::TaskItemView> items = {
      {.SourceKey = "A", .Status = "failed"}, {.SourceKey = "B", .Status = "uploaded"},
      {.SourceKey = "C", .Status = "skipped"}, {.SourceKey = "D", .Status = "failed"},
      {.SourceKey = "E", .Status = "uploaded"},
  };
  // The split holds pointers into items, so items must outlive it. Only uploaded items count as
  // synced; the skipped C stays with the failed A and D, between them as stored, while failed
  // counts just A and D.
  SplitItems split = SplitTaskItems(items);
  ASSERT_EQ(split.synced.size(), 2u);
  EXPECT_EQ(split.synced[1]->SourceKey, "E");
  ASSERT_EQ(split.others.size(), 3u);
  EXPECT_EQ(split.others[1]->SourceKey, "C");
  EXPECT_EQ(split.failed, 2u);
  EXPECT_EQ(FailedKeys(items), (std::vector<std::string>{"A", "D"}));
  EXPECT_EQ(TickedKeys({{"A", true}, {"C", false}, {"D", true}}), (std::vector<std::string>{"A", "D"}));
}

// A running task has stored only the counts of its last finished batch: the task of the live run
// shows the run's own counts, any other running task none, a finished task what it stored.
TEST_F(HistoryView, ARunningTaskShowsTheLiveRunsCountsOrNone) {
  appsvc::RunState run;
  run.Status = "running";
  run.Mode = "incremental";
  // The run starts at 10:00:05.7, but a task's stored start has whole seconds. The stored 10:00:05
  // must still match, so comparing without dropping the fraction would reject the run's own task;
  // 10:00:04 must not match.
  run.StartedAt = Local(2026, 3, 14, 10, 0, 5) + std::chrono::milliseconds(700);
  run.Total = 215, run.Uploaded = 58, run.Skipped = 97, run.Failed = 2;
  // The stored counts differ from the run's in uploaded (2 against 58) and failed (1 against 2),
  // so a row shows which source was used.
  auto stored = [](std::string status, std::string mode, std::string started) {
    appsvc::TaskView t = Task(9, std::move(status), std::move(mode), std::move(started));
    t.Total = 215, t.Uploaded = 2, t.Skipped = 97, t.Failed = 1;
    return t;
  };
  // A default TaskCounts has known unset, which stands for showing no counts.
  const TaskCounts live{true, 215, 58, 97, 2}, batch_end{true, 215, 2, 97, 1}, none{};
  struct Case {
    const char* name;
    appsvc::TaskView task;
    const char* run_status;
    TaskCounts shown;
  } cases[] = {
      {"the live run's task", stored("running", "incremental", "2026-03-14 10:00:05"), "running", live},
      {"... while it pauses", stored("running", "incremental", "2026-03-14 10:00:09"), "pausing", live},
      {"... once the run has ended, before the list is read again", stored("running", "incremental", "2026-03-14 10:00:05"),
       "paused", none},
      {"a task left running before the run began", stored("running", "incremental", "2026-03-14 10:00:04"), "running", none},
      {"a running task of another mode", stored("running", "full", "2026-03-14 10:00:06"), "running", none},
      {"a finished task", stored("partial-failed", "incremental", "2026-03-14 10:00:05"), "running", batch_end},
  };
  for (const Case& c : cases) {
    // All rows share one run; only its status changes, so it has to be set before each comparison.
    run.Status = c.run_status;
    EXPECT_EQ(ShownCounts(c.task, run), c.shown) << c.name;
  }
}

// A task without saved log lines says why, and never that it came from an earlier version.
TEST_F(HistoryView, ATaskWithoutARunLogSaysWhy) {
  // The order of the reasons matters: a running retry gets the in-progress text, and only a retry
  // that is no longer running is told that retries keep no log.
  struct Case {
    const char* status;
    const char* mode;
    const char* text;
  } cases[] = {
      {"running", "incremental", "任务进行中：运行日志显示在「同步执行」页，任务结束后保存在这里。"},
      {"running", "retry", "任务进行中：运行日志显示在「同步执行」页，任务结束后保存在这里。"},
      {"partial-failed", "retry", "重试任务不保存运行日志。"},
      {"interrupted", "full", "任务中断时没有保存运行日志。"},
      {"completed", "incremental", "该任务没有保存运行日志：从命令行运行的任务，运行日志输出在命令行中。"},
      {"failed", "full", "该任务没有保存运行日志：从命令行运行的任务，运行日志输出在命令行中。"},
  };
  for (const Case& c : cases) EXPECT_EQ(NoRunLogText(Task(1, c.status, c.mode, "")), c.text) << c.status << " " << c.mode;
  // TearDown puts the language back to Chinese.
  i18n::SetLanguage(i18n::kEnUS);
  EXPECT_EQ(NoRunLogText(Task(1, "completed", "incremental", "")),
            "This task kept no run log: a task run from the command line prints its log there.");
}

}  // namespace
}  // namespace qb::workbench::pages
