// The history page's own state; the page is Model::HistoryPage (history_page.cpp), its loads and
// the retry are Model::LoadHistory, LoadDetail, ExitDetail, ResetHistoryCache and StartRetry.
// The sentence of a failed load or a refused retry is the Model's `taskErr`.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "appsvc/state.h"
#include "workbench/kit/ui.h"
#include "workbench/pages/history_view.h"

namespace qb::workbench {

// A column of the task table: its width (the basis of a growing one), how it grows and shrinks,
// its least width and where its content sits.
struct TaskTableColumn {
  float width;
  float grow;
  float shrink;
  float min_width;
  kit::Align align;
};

// The columns of the task table, each at least as wide as its heading and every cell it holds;
// the table scrolls sideways when the page is narrower than `min_row_width`.
struct TaskTableColumns {
  TaskTableColumn start{112, 0, 1, 0, kit::Align::kStart};
  TaskTableColumn mode{100, 0, 2, 40, kit::Align::kStart};
  TaskTableColumn status{88, 0, 0, 0, kit::Align::kStart};
  TaskTableColumn count[4] = {{44, 1, 0, 0, kit::Align::kEnd}, {44, 1, 0, 0, kit::Align::kEnd}, {44, 1, 0, 0, kit::Align::kEnd},
                              {44, 1, 0, 0, kit::Align::kEnd}};
  TaskTableColumn duration{68, 1, 0, 0, kit::Align::kEnd};
  TaskTableColumn action{68, 0, 0, 0, kit::Align::kEnd};
  float min_row_width = 0;
};

// The least time between two reads of the live run's task detail: a read takes every item of
// the task from the store.
inline constexpr std::chrono::seconds kLiveDetailInterval{1};

struct HistoryPageState {
  std::vector<appsvc::TaskView> tasks;  // the last loaded list, newest first
  uint64_t tasksVersion = 0;            // bumped whenever `tasks` is replaced
  uint64_t taskGen = 0;                 // bumped by each load and workspace change: older loads are dropped
  kit::ListState taskList;
  // The open task detail (the page shows it instead of the list), with its items split once.
  std::shared_ptr<const appsvc::TaskDetail> detail;
  pages::SplitItems detailItems;
  int64_t detailID = 0;  // the task whose detail is open or being loaded; 0 for none
  kit::ListState detailList, syncedList, detailLog;
  std::map<std::string, bool> retrySelected;  // failed items ticked for a retry
  std::string retryErr;                       // a refused retry, shown in the open detail
  // The list and the detail were asked for while a run was active: once it has ended, they are
  // read again, so that its task no longer shows as running.
  bool listDuringRun = false, detailDuringRun = false;
  // The open detail of the live run's task is read again as the run's counts move, at most once
  // per kLiveDetailInterval: the run's counts when it was last asked for, and when; the reads
  // of a detail still out; a wait for the interval's end under way.
  pages::TaskCounts detailReadFor;
  std::chrono::system_clock::time_point detailReadAt{};
  int detailReadsOut = 0;
  bool detailWaiting = false;
  // The filters, as indices into their option lists; they last for the life of the window.
  int statusIdx = 0, modeIdx = 0, daysIdx = 0;
  // The rows of the task table in the frame being drawn.
  std::vector<const appsvc::TaskView*> shown;
  // The table's columns as last measured, and what they were measured for: measuring every
  // cell of up to 200 rows in every frame would cost more than the rest of the frame.
  TaskTableColumns columns;
  std::string columnsFor;

  pages::HistoryFilter Filter() const;
};

}  // namespace qb::workbench
