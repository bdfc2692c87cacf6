// The history's loads and the retry of a task's failed items. Loads run on background tasks
// and post their results; a generation (the list) and the awaited task id (the detail) drop
// results that arrive after the view was reset.
#include <utility>

#include "appsvc/friendly_error.h"
#include "workbench/frame/busy_hold.h"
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
  FetchHistory();
}

void Model::FetchHistory() {
  // Only the latest load is applied: one begun earlier may answer later.
  const uint64_t gen = ++history.taskGen;
  history.listDuringRun = appsvc::IsActive(svc.Snapshot().Run.Status);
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
  history.detailDuringRun = false;
  Invalidate();
}

void Model::LoadDetail(int64_t task_id) {
  history.detailID = task_id;
  history.detail.reset();
  history.detailItems = {};
  history.retrySelected.clear();
  history.retryErr.clear();
  FetchDetail(task_id, false);
}

void Model::FetchDetail(int64_t task_id, bool keep) {
  const appsvc::RunState run = pages::RunCounts(svc.Snapshot().Run);
  history.detailDuringRun = appsvc::IsActive(run.Status);
  history.detailReadFor = pages::RunTaskCounts(run);
  history.detailReadAt = clock_.Now();
  ++history.detailReadsOut;
  Invalidate();
  tasks_.Start([svc = &svc, post = Poster(), task_id, keep](std::stop_token) {
    auto loaded = svc->TaskDetail(task_id);
    post([loaded = std::move(loaded), task_id, keep](Model& m) mutable {
      --m.history.detailReadsOut;
      if (m.history.detailID != task_id) return;
      if (!loaded) {
        // A detail read again keeps the one on screen.
        if (!keep) m.taskErr = appsvc::FriendlyError(loaded.error());
        return;
      }
      auto detail = std::make_shared<const appsvc::TaskDetail>(std::move(*loaded));
      m.history.detailItems = pages::SplitTaskItems(detail->Items);
      m.history.detail = std::move(detail);
    });
  });
}

void Model::FollowRunEnd(const appsvc::State& st) {
  if (appsvc::IsActive(st.Run.Status)) return;
  if (history.listDuringRun) FetchHistory();
  if (history.detailDuringRun && history.detailID != 0) FetchDetail(history.detailID, true);
}

void Model::FollowLiveDetail(const appsvc::State& st) {
  const std::shared_ptr<const appsvc::TaskDetail>& detail = history.detail;
  if (!detail || history.detailID != detail->Task.ID || !pages::IsLiveRunTask(detail->Task, st.Run)) return;
  if (pages::RunTaskCounts(st.Run) == history.detailReadFor) return;
  if (history.detailReadsOut > 0 || history.detailWaiting) return;
  const auto since = clock_.Now() - history.detailReadAt;
  if (since >= kLiveDetailInterval) {
    FetchDetail(history.detailID, true);
    return;
  }
  // A frame once the interval has passed reads what moved meanwhile, though nothing else moves.
  history.detailWaiting = true;
  tasks_.Start([sleeper = &sleeper_, post = Poster(), wait = kLiveDetailInterval - since](std::stop_token stop) {
    StopContext ctx(stop);
    (void)sleeper->Sleep(ctx.get(), wait);
    post([](Model& m) {
      m.history.detailWaiting = false;
      m.Invalidate();
    });
  });
}

void Model::ResetHistoryCache() {
  ++history.taskGen;
  history.listDuringRun = history.detailDuringRun = false;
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
  StartInBackground(
      [task = history.detail->Task.ID, keys = std::move(keys), all](AppService& s) { return s.RetryFailed(task, keys, all); },
      [](Model& m, const std::optional<Error>& err) {
        if (err) {
          // Shown in the open detail, where the user asked, and in the list once they go back.
          m.taskErr = appsvc::FriendlyError(err);
          m.history.retryErr = m.taskErr;
          return;
        }
        m.history.retryErr.clear();
        m.history.retrySelected.clear();
        m.route = "run";
      });
}

}  // namespace qb::workbench
