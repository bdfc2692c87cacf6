// The history page's pure logic: the filter options and their labels, which tasks pass the
// filters, number and scope texts, and the split of a task's items. No drawing here.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "appsvc/state.h"

namespace qb::workbench::pages {

using TimePoint = std::chrono::system_clock::time_point;

// The three filters; empty texts and 0 days mean "all".
struct HistoryFilter {
  std::string status;
  std::string mode;
  int days = 0;
  bool Active() const { return !status.empty() || !mode.empty() || days > 0; }
};

// The options of each filter's select, in order.
const std::vector<std::string>& HistoryStatusValues();
const std::vector<std::string>& HistoryModeValues();
const std::vector<int>& HistoryDaysValues();
// "" reads "全部类型", any other mode as ModeText.
std::string HistoryModeLabel(std::string_view mode);
// 1 "今天", 7 "最近 7 天", 30 "最近 30 天", anything else "全部时间".
std::string HistoryDaysLabel(int days);

// A task started at the stored local time `started` lies within the last `days`: days 1 means
// since today's local midnight, other days that many 24 hours back from `now`. Days 0 or below
// pass everything; a start that does not read as a local time passes nothing else.
bool TaskWithinDays(std::string_view started, int days, TimePoint now);

// The tasks that pass the filter, in list order; without a filter the list itself.
std::vector<const appsvc::TaskView*> FilteredTasks(const std::vector<appsvc::TaskView>& tasks,
                                                   const HistoryFilter& filter, TimePoint now);

// Digits grouped by three with commas: 1234567 reads "1,234,567".
std::string HistNumber(int64_t n);
// The task's mode, and " · " and its target folder when it has one.
std::string TaskScopeText(const appsvc::TaskView& task);
// The workspace's name, or "未知工作空间".
std::string HistorySpaceName(std::string_view workspace);

// The task of the live run: still running, of the run's mode, started since the run started,
// while the run is active.
bool IsLiveRunTask(const appsvc::TaskView& task, const appsvc::RunState& run);

// The counts a task row and a task's detail show. A running task has stored only the counts of
// its last finished batch: the live run's task shows the run's own counts (those the run page
// shows), any other running task none.
struct TaskCounts {
  bool known = false;
  int64_t total = 0, uploaded = 0, skipped = 0, failed = 0;
  friend bool operator==(const TaskCounts&, const TaskCounts&) = default;
};
TaskCounts ShownCounts(const appsvc::TaskView& task, const appsvc::RunState& run);
// The run's own counts.
TaskCounts RunTaskCounts(const appsvc::RunState& run);
// The parts of the run that ShownCounts reads, without its log and item rows (for rows drawn
// after the frame's state is gone).
appsvc::RunState RunCounts(const appsvc::RunState& run);

// What a task's detail says in place of a run log it does not have: the running task's log is
// on the run page until it ends; a retry, an interrupted task and a task run from the command
// line (which prints its log) keep none.
std::string NoRunLogText(const appsvc::TaskView& task);

// A task's items in stored order: the synced ones ("uploaded") and all the others.
struct SplitItems {
  std::vector<const appsvc::TaskItemView*> synced, others;
  size_t failed = 0;  // among the others
};
SplitItems SplitTaskItems(const std::vector<appsvc::TaskItemView>& items);
// The source keys of every failed item, in stored order.
std::vector<std::string> FailedKeys(const std::vector<appsvc::TaskItemView>& items);
// The ticked keys of a retry selection.
std::vector<std::string> TickedKeys(const std::map<std::string, bool>& selected);

// The item lists of a task's detail show at most this many rows.
inline constexpr size_t kDetailListRows = 200;

}  // namespace qb::workbench::pages
