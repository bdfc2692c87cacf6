// The history's loads and the retry of a task's failed items. Loads run on background tasks
// and post their results; a generation (the list) and the awaited task id (the detail) drop
// results that arrive after the view was reset.
#include <utility>

#include "appsvc/friendly_error.h"
#include "workbench/frame/model.h"
#include "workbench/pages/history_page.h"

namespace qb::workbench {

namespace {
// The service keeps this many tasks per workspace; the page shows them all.
constexpr int kHistoryLimit = 200;
}  // namespace

pages::HistoryFilter HistoryPageState::Filter() const {
  auto pick = [](const auto& values, int index) {
    return index >= 0 && static_cast<size_t>(index) < values.size() ? values[static_cast<size_t>(index)] : values.front();
  };
  return {.status = pick(pages::HistoryStatusValues(), statusIdx),
          .mode = pick(pages::HistoryModeValues(), modeIdx),
          .days = pick(pages::HistoryDaysValues(), daysIdx)};
}

void Model::LoadHistory() {
  ExitDetail();
  taskErr.clear();
  const uint64_t gen = history.taskGen;
  Invalidate();
  tasks_.Start([svc = &svc, post = Poster(), gen](std::stop_token) {
    auto loaded = svc->History(kHistoryLimit);
    post([loaded = std::move(loaded), gen](Model& m) mutable {
      if (m.history.taskGen != gen) return;
      if (!loaded) {
        m.taskErr = appsvc::FriendlyError(loaded.error());
        return;
      }
      m.history.tasks = std::move(*loaded);
      ++m.history.tasksVersion;
    });
  });
}

void Model::ExitDetail() {
  if (!history.detail && history.detailID == 0) return;
  history.detail.reset();
  history.detailItems = {};
  history.detailID = 0;
  history.retryErr.clear();
  Invalidate();
}

void Model::LoadDetail(int64_t task_id) {
  history.detailID = task_id;
  history.detail.reset();
  history.detailItems = {};
  history.retrySelected.clear();
  history.retryErr.clear();
  Invalidate();
  tasks_.Start([svc = &svc, post = Poster(), task_id](std::stop_token) {
    auto loaded = svc->TaskDetail(task_id);
    post([loaded = std::move(loaded), task_id](Model& m) mutable {
      if (m.history.detailID != task_id) return;
      if (!loaded) {
        m.taskErr = appsvc::FriendlyError(loaded.error());
        return;
      }
      auto detail = std::make_shared<const appsvc::TaskDetail>(std::move(*loaded));
      m.history.detailItems = pages::SplitTaskItems(detail->Items);
      m.history.detail = std::move(detail);
    });
  });
}

void Model::ResetHistoryCache() {
  ++history.taskGen;
  history.tasks.clear();
  ++history.tasksVersion;
  taskErr.clear();
  history.detail.reset();
  history.detailItems = {};
  history.detailID = 0;
  history.retrySelected.clear();
  history.retryErr.clear();
}

void Model::StartRetry(std::vector<std::string> keys, bool all) {
  if (!history.detail) return;
  if (auto started = svc.RetryFailed(history.detail->Task.ID, std::move(keys), all); !started) {
    // Shown in the open detail, where the user asked, and in the list once they go back.
    taskErr = appsvc::FriendlyError(started.error());
    history.retryErr = taskErr;
    Invalidate();
    return;
  }
  history.retryErr.clear();
  history.retrySelected.clear();
  route = "run";
  Invalidate();
}

}  // namespace qb::workbench
