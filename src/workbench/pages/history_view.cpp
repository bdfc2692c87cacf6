/*
 * Turns stored tasks and the state of the current run into what the history page shows: filtered
 * rows, counts, labels and the parts of a task's detail. Filter choices come from fixed value
 * lists, and FilteredTasks applies them to each task. For counts, ShownCounts relies on
 * IsLiveRunTask to decide whether a running task may borrow the run's numbers. Filtering and
 * splitting return pointers into the caller's vectors, so those vectors must outlive the results
 * and stay unmodified.
 */
#include "workbench/pages/history_view.h"

#include <ctime>

#include "base/timefmt.h"
#include "i18n/i18n.h"
#include "workbench/kit/display_texts.h"

namespace qb::workbench::pages {

using i18n::T;

// The page state keeps its choice as an index into this list, so the order matters; the empty
// first entry filters nothing.
const std::vector<std::string>& HistoryStatusValues() {
  static const std::vector<std::string> values = {"", "completed", "partial-failed", "failed", "cancelled", "interrupted", "login-expired"};
  return values;
}

const std::vector<std::string>& HistoryModeValues() {
  static const std::vector<std::string> values = {"", "incremental", "full"};
  return values;
}

const std::vector<int>& HistoryDaysValues() {
  static const std::vector<int> values = {0, 1, 7, 30};
  return values;
}

std::string HistoryModeLabel(std::string_view mode) { return mode.empty() ? T("全部类型") : kit::ModeText(mode); }

// A value added to HistoryDaysValues needs its own case here, or it would read as no time limit.
std::string HistoryDaysLabel(int days) {
  if (days == 1) return T("今天");
  if (days == 7) return T("最近 7 天");
  if (days == 30) return T("最近 30 天");
  return T("全部时间");
}

namespace {

TimePoint LocalMidnight(TimePoint now) {
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  localtime_r(&t, &tm);
  tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
  // -1 makes mktime work out daylight saving for midnight itself; the flag copied from `now` could
  // be an hour off on a changeover day.
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

}  // namespace

bool TaskWithinDays(std::string_view started, int days, TimePoint now) {
  if (days <= 0) return true;
  auto at = kit::StoredTime(started);
  if (!at) return false;
  // At 09:00, 1 day reaches back nine hours to midnight, while 7 days reaches back to 09:00 a week
  // earlier.
  if (days == 1) return *at >= LocalMidnight(now);
  return *at >= now - std::chrono::hours(24) * days;
}

std::vector<const appsvc::TaskView*> FilteredTasks(const std::vector<appsvc::TaskView>& tasks,
                                                   const HistoryFilter& filter, TimePoint now) {
  std::vector<const appsvc::TaskView*> out;
  out.reserve(tasks.size());
  for (const auto& task : tasks) {
    if (!filter.status.empty() && task.Status != filter.status) continue;
    if (!filter.mode.empty() && task.Mode != filter.mode) continue;
    if (!TaskWithinDays(task.StartedAt, filter.days, now)) continue;
    out.push_back(&task);
  }
  return out;
}

std::string HistNumber(int64_t n) {
  const std::string digits = std::to_string(n);
  const size_t first = digits.starts_with('-') ? 1 : 0;
  std::string out = digits.substr(0, first);
  for (size_t i = first; i < digits.size(); ++i) {
    // A comma goes in wherever a multiple of three digits remains: in "-1234" that is before the
    // 2, giving "-1,234". Starting from `first` keeps "-123" from becoming "-,123".
    if (i > first && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::string TaskScopeText(const appsvc::TaskView& task) {
  std::string text = kit::ModeText(task.Mode);
  if (!task.TargetFolder.empty()) text += " · " + task.TargetFolder;
  return text;
}

std::string HistorySpaceName(std::string_view workspace) {
  return workspace.empty() ? T("未知工作空间") : std::string(workspace);
}

bool IsLiveRunTask(const appsvc::TaskView& task, const appsvc::RunState& run) {
  return task.Status == appsvc::run_status::kRunning && appsvc::IsActive(run.Status) && task.Mode == run.Mode &&
         task.StartedAt >= LocalDateTime(run.StartedAt);
}

TaskCounts ShownCounts(const appsvc::TaskView& task, const appsvc::RunState& run) {
  if (task.Status != appsvc::run_status::kRunning) return {true, task.Total, task.Uploaded, task.Skipped, task.Failed};
  if (IsLiveRunTask(task, run)) return RunTaskCounts(run);
  // The default has `known` false, which tells these zeros from real counts of zero.
  return {};
}

TaskCounts RunTaskCounts(const appsvc::RunState& run) { return {true, run.Total, run.Uploaded, run.Skipped, run.Failed}; }

// A field newly read by ShownCounts or IsLiveRunTask must be copied here too, or it keeps its
// default.
appsvc::RunState RunCounts(const appsvc::RunState& run) {
  appsvc::RunState counts;
  counts.Status = run.Status;
  counts.Mode = run.Mode;
  counts.StartedAt = run.StartedAt;
  counts.Total = run.Total;
  counts.Uploaded = run.Uploaded;
  counts.Skipped = run.Skipped;
  counts.Failed = run.Failed;
  return counts;
}

// The order decides overlaps: a running retry gets the running text, an interrupted retry the
// retry text.
std::string NoRunLogText(const appsvc::TaskView& task) {
  if (task.Status == appsvc::run_status::kRunning) return T("任务进行中：运行日志显示在「同步执行」页，任务结束后保存在这里。");
  if (task.Mode == "retry") return T("重试任务不保存运行日志。");
  if (task.Status == "interrupted") return T("任务中断时没有保存运行日志。");
  return T("该任务没有保存运行日志：从命令行运行的任务，运行日志输出在命令行中。");
}

SplitItems SplitTaskItems(const std::vector<appsvc::TaskItemView>& items) {
  SplitItems split;
  for (const auto& item : items) {
    if (item.Status == "uploaded") {
      split.synced.push_back(&item);
    } else {
      split.others.push_back(&item);
      if (item.Status == "failed") ++split.failed;
    }
  }
  return split;
}

// Uses the same status test as SplitTaskItems, so for the same items the number of keys equals
// `failed` there.
std::vector<std::string> FailedKeys(const std::vector<appsvc::TaskItemView>& items) {
  std::vector<std::string> keys;
  for (const auto& item : items) {
    if (item.Status == "failed") keys.push_back(item.SourceKey);
  }
  return keys;
}

// Keys come out in the map's sorted order, not in stored item order; an unticked key may remain in
// the map as false.
std::vector<std::string> TickedKeys(const std::map<std::string, bool>& selected) {
  std::vector<std::string> keys;
  for (const auto& [key, on] : selected) {
    if (on) keys.push_back(key);
  }
  return keys;
}

}  // namespace qb::workbench::pages
