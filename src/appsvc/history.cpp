// History and task details, workspaces, cloud folders and the remembered target folder.
#include <ctime>

#include "appsvc/folder_tree.h"
#include "appsvc/friendly_error.h"
#include "appsvc/run_texts.h"
#include "appsvc/service_impl.h"
#include "appsvc/workspace_figures.h"
#include "base/strings.h"
#include "base/timefmt.h"
#include "i18n/i18n.h"

namespace qb::appsvc {

using i18n::T;

namespace {

// A saved run-log time, "2026-12-17 12:10:06.123" in local time; the zero time when it does not
// read so or lies beyond what the clock holds.
TimePoint ParseLogTime(const std::string& text) {
  // tail catches text after the milliseconds. "2026-1-7 12:10:06.123xx" also has 23 characters,
  // but it fills eight fields instead of seven and is refused.
  std::tm tm{};
  int millis = 0;
  char tail = 0;
  if (text.size() != 23 || std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d.%3d%c", &tm.tm_year, &tm.tm_mon,
                                       &tm.tm_mday, &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &millis, &tail) != 7) {
    return TimePoint{};
  }
  // std::tm counts years from 1900 and months from 0, so 2026-12 becomes 126 and 11.
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  // Lets mktime work out whether daylight saving time applied on that date; 0 would shift summer
  // times where it is observed.
  tm.tm_isdst = -1;
  std::time_t seconds = std::mktime(&tm);
  if (seconds == static_cast<std::time_t>(-1)) return TimePoint{};
  return SystemTimeAt(seconds, millis).value_or(TimePoint{});
}

}  // namespace

Result<std::vector<TaskView>> Service::History(int limit) {
  Impl& s = *impl_;
  auto pass = s.lifetime.Enter();
  if (!pass) return Fail(ErrShutDown());
  const int64_t workspace = s.WorkspaceID();
  // No known workspace gives an empty history, not an error.
  if (workspace <= 0) return std::vector<TaskView>{};
  // A limit of 0 or less means 200 tasks.
  auto tasks = s.store->ListTasks(limit < 1 ? 200 : limit, workspace);
  if (!tasks) return Fail(tasks.error());
  std::vector<TaskView> views;
  views.reserve(tasks->size());
  for (const storage::Task& task : *tasks) views.push_back(ToTaskView(task));
  return views;
}

Result<appsvc::TaskDetail> Service::TaskDetail(int64_t task_id) {
  Impl& s = *impl_;
  auto pass = s.lifetime.Enter();
  if (!pass) return Fail(ErrShutDown());
  auto task = s.store->GetTask(task_id);
  if (!task) return Fail(task.error());
  // The outer result tells of a failed read, the inner one of an id that no task has; the second
  // is a refusal with its own sentence.
  if (!*task) return Fail(Refusal(T("任务不存在")));
  auto items = s.store->TaskItems(task_id);
  if (!items) return Fail(items.error());
  auto logs = s.store->TaskLogs(task_id);
  if (!logs) return Fail(logs.error());
  appsvc::TaskDetail detail;
  detail.Task = ToTaskView(**task);
  for (const storage::TaskItem& item : *items) {
    // Message and log text are stored in a form meant for ReasonText and LogLineText, which make
    // the words to show; the other fields are passed on as stored.
    detail.Items.push_back(TaskItemView{item.SourceKey, item.Title, item.Status, ReasonText(item.Message), item.LiteratureID});
  }
  for (const storage::TaskLog& line : *logs) {
    detail.Logs.push_back(LogLine{ParseLogTime(line.At), line.Level, LogLineText(line.Text)});
  }
  return detail;
}

Result<WorkspaceList> Service::ListWorkspaces(const Context& caller) {
  Impl& s = *impl_;
  auto pass = s.lifetime.Enter(caller);
  if (!pass) return Fail(ErrShutDown());
  CloudRefs refs = s.Refs();
  if (!refs.auth->HasSession()) return Fail(Refusal(T("请先登录")));
  auto options = refs.client->GetWorkspaceOptions(pass->ctx());
  if (!options) return Fail(WithUserPrefix(T("读取工作空间列表失败："), options.error()));
  WorkspaceList list;
  for (const folioscribe::WorkspaceOption& o : *options) {
    list.Items.push_back(WorkspaceView{o.id, o.name, o.workspace_type == 1, o.disbanded != 0});
  }
  // Failing to learn the selected workspace does not fail the call: the list is returned and
  // SelectedID keeps its default.
  if (auto selected = refs.client->GetSelectedWorkspace(pass->ctx())) list.SelectedID = selected->id;
  return list;
}

Result<> Service::SwitchWorkspace(const Context& caller, int64_t workspace_id, std::string_view name) {
  Impl& s = *impl_;
  auto pass = s.lifetime.Enter(caller);
  if (!pass) return Fail(ErrShutDown());
  CloudRefs refs = s.Refs();
  if (!refs.auth->HasSession()) return Fail(Refusal(T("请先登录")));
  // A run belongs to the workspace it started in.
  {
    // The lock covers only this check and is released before the cloud call, so other users of the
    // state do not wait for the network.
    std::shared_lock lock(s.mu);
    if (IsActive(s.st.Run.Status)) return Fail(Refusal(T("已有同步任务正在运行")));
  }
  // The cloud switches first. If it refuses, nothing local has changed and the old workspace stays
  // shown.
  if (auto r = refs.client->SwitchWorkspace(pass->ctx(), workspace_id); !r) {
    return Fail(WithUserPrefix(T("切换工作空间失败："), r.error()));
  }
  // Taken before the shown workspace changes, and compared with the new workspace under the lock
  // below.
  const std::optional<SyncOptions> resume = s.OfferedResumeOptions();
  // The local counts of the workspace are at hand; its quota and folders are read by the next
  // refresh of the account.
  CloudState counted;
  // A scratch state, so that the counting is done before the exclusive lock is taken; only the two
  // counts are copied over.
  counted.WorkspaceID = workspace_id;
  s.CountMappings(counted);
  {
    std::unique_lock lock(s.mu);
    ShowWorkspace(s.st.Cloud, workspace_id, name);
    s.st.Cloud.SyncedItems = counted.SyncedItems;
    s.st.Cloud.PendingPostItems = counted.PendingPostItems;
    // Raised under the same lock as the workspace itself, so whoever holds the lock sees the new
    // workspace and the new count together.
    ++s.workspace_switches;
    // A run of another workspace, or of one never known, is not offered for resuming here.
    if (resume && resume->WorkspaceID != workspace_id) s.st.Resumable = false;
  }
  // The remaining steps run after the lock is released. The notice goes last, when the setting,
  // the statistics and the last run have been dealt with.
  s.RememberWorkspace(workspace_id);
  s.RefreshStats();
  s.RefreshLast();
  s.NotifyNow();
  return {};
}

Result<std::vector<FolderView>> Service::ListCloudFolders(const Context& caller) {
  Impl& s = *impl_;
  auto pass = s.lifetime.Enter(caller);
  if (!pass) return Fail(ErrShutDown());
  CloudRefs refs = s.Refs();
  if (!refs.auth->HasSession()) return Fail(Refusal(T("请先登录")));
  auto nodes = refs.client->FolderList(pass->ctx(), 0);
  if (!nodes) return Fail(WithUserPrefix(T("读取云端目录失败："), nodes.error()));
  return BuildFolderTree(*nodes);
}

Result<int64_t> Service::CreateCloudFolder(const Context& caller, std::string_view name, int64_t parent_id) {
  Impl& s = *impl_;
  auto pass = s.lifetime.Enter(caller);
  if (!pass) return Fail(ErrShutDown());
  CloudRefs refs = s.Refs();
  if (!refs.auth->HasSession()) return Fail(Refusal(T("请先登录")));
  // A name with nothing left after cleaning is refused here and no request is sent; otherwise the
  // cleaned form is what the cloud receives.
  auto cleaned = CleanFolderName(name);
  if (!cleaned) return Fail(Refusal(T("请输入目录名称")));
  auto folder = refs.client->FolderAdd(pass->ctx(), 0, *cleaned, parent_id);
  if (!folder) return Fail(WithUserPrefix(T("新建目录失败："), folder.error()));
  // Id 0 stands for the root in the folder tree, so passing it on would make the new folder look
  // like the root.
  if (folder->id == 0) return Fail(Refusal(T("新建目录未返回有效的目录 ID")));
  return folder->id;
}

int64_t Service::SavedTargetFolder() const {
  auto pass = impl_->lifetime.Enter();
  if (!pass) return 0;
  auto id = ParseInt64(TrimSpace(impl_->SettingValue("sync.target_folder_id")));
  // 0, the root, is the answer for anything unusable: " 42 " gives 42, while "-3", an empty
  // setting or a service that has shut down gives 0.
  return id && *id >= 0 ? *id : 0;
}

Result<> Service::SaveTargetFolder(int64_t folder_id) {
  auto pass = impl_->lifetime.Enter();
  if (!pass) return Fail(ErrShutDown());
  return impl_->SaveTargetFolderSetting(folder_id);
}

}  // namespace qb::appsvc
