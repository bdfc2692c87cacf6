// The history page's own state; the page is Model::HistoryPage (history_page.cpp), its loads and
// the retry are Model::LoadHistory, LoadDetail, ExitDetail, ResetHistoryCache and StartRetry.
// The sentence of a failed load or a refused retry is the Model's `taskErr`.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "appsvc/state.h"
#include "workbench/kit/ui.h"
#include "workbench/pages/history_view.h"

namespace qb::workbench {

struct HistoryPageState {
  std::vector<appsvc::TaskView> tasks;  // the last loaded list, newest first
  uint64_t taskGen = 0;                 // bumped by each load and workspace change: older loads are dropped
  kit::ListState taskList;
  // The open task detail (the page shows it instead of the list), with its items split once.
  std::shared_ptr<const appsvc::TaskDetail> detail;
  pages::SplitItems detailItems;
  int64_t detailID = 0;  // the task whose detail is open or being loaded; 0 for none
  kit::ListState detailList, syncedList, detailLog;
  std::map<std::string, bool> retrySelected;  // failed items ticked for a retry
  std::string retryErr;                       // a refused retry, shown in the open detail
  // The filters, as indices into their option lists; they last for the life of the window.
  int statusIdx = 0, modeIdx = 0, daysIdx = 0;
  // The rows of the task table in the frame being drawn.
  std::vector<const appsvc::TaskView*> shown;

  pages::HistoryFilter Filter() const;
};

}  // namespace qb::workbench
