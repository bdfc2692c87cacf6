// Sync run control: starting, resuming, pausing, cancelling and retrying, the run's thread with
// its library session and engine, and the end of a run.
#include <algorithm>
#include <set>

#include "appsvc/friendly_error.h"
#include "appsvc/run_listener.h"
#include "appsvc/run_options.h"
#include "appsvc/run_texts.h"
#include "appsvc/service_impl.h"
#include "appsvc/wiring.h"
#include "auth/errors.h"
#include "base/files.h"
#include "base/timefmt.h"
#include "i18n/i18n.h"
#include "mapping/type_table.h"

namespace qb::appsvc {

using i18n::T;
using i18n::Tf;

namespace {

// What a run or retry covers besides its workspace.
struct RunScope {
  int64_t target_folder_id = 0;
  std::string target_folder_label;
  std::optional<syncengine::KeySet> collection_filter;
  syncengine::KeySet include_items;
  syncengine::KeySet exclude_items;
  bool skip_attachments = false;
};

syncengine::KeySet ItemSet(const std::vector<std::string>& keys) {
  syncengine::KeySet set;
  for (const std::string& key : keys) {
    if (!key.empty()) set[key] = true;
  }
  return set;
}

RunScope ScopeOf(const SyncOptions& options) {
  RunScope scope;
  scope.target_folder_id = options.TargetFolderID;
  scope.target_folder_label = options.TargetFolderLabel;
  if (options.Collections) {
    scope.collection_filter.emplace(options.Collections->begin(), options.Collections->end());
  }
  scope.include_items = ItemSet(options.IncludeItems);
  scope.exclude_items = ItemSet(options.ExcludeItems);
  scope.skip_attachments = !options.IncludeAttachments;
  return scope;
}

RunState FreshRun(std::string_view status, std::string_view mode, std::string_view phase, TimePoint now) {
  RunState run;
  run.Status = std::string(status);
  run.Mode = std::string(mode);
  run.Phase = std::string(phase);
  run.StartedAt = now;
  return run;
}

bool IsRunEndingCancellation(const std::optional<Error>& err) { return err && err->Is(ErrCanceled()); }

// The status of a run or retry that went through every stage: its task is finished by the same
// rule, so the run page, the history and the overview name one outcome.
std::string_view ItemsOutcome(int64_t uploaded, int64_t failed) {
  if (failed <= 0) return run_status::kCompleted;
  return uploaded > 0 ? run_status::kPartialFailed : run_status::kFailed;
}

// Once the engine has made a task, the run shows the counts its task records.
void TakeTaskCounts(RunState& run, const syncengine::RunOutcome& outcome) {
  if (outcome.task_id <= 0) return;
  run.Total = outcome.total;
  run.Uploaded = outcome.uploaded;
  run.Skipped = outcome.skipped;
  run.Failed = outcome.failed;
}

// T("%d 条失败，首条原因：%s") with the reason of the first failed row; "" when no failed row has one.
std::string FailedItemsSentence(const RunState& run) {
  auto first = std::find_if(run.Items.begin(), run.Items.end(), [](const ItemView& item) {
    return item.Status == syncengine::item_status::kFailed && !item.Reason.empty();
  });
  return first == run.Items.end() ? "" : Tf("%d 条失败，首条原因：%s", run.Failed, first->Reason);
}

}  // namespace

// The engine of one run or retry over `session`, with the configuration and cloud client of
// `refs`.
static std::unique_ptr<syncengine::Engine> MakeEngine(Service::Impl& s, const CloudRefs& refs,
                                                      const datasource::DataSource& source,
                                                      datasource::LibrarySession& session, int64_t workspace_id,
                                                      const RunScope& scope, RunListener& listener) {
  auto loaded = mapping::LoadTypeTableForSource(JoinPath(s.data_dir, "configs"), source.id);
  if (loaded.notice) s.Log().Warn("mapping table fallback to built-in", {{"error", *loaded.notice}});
  syncengine::Deps deps =
      EngineDeps(*refs.cfg, source, session, workspace_id, refs.client, *s.store, std::move(loaded.table));
  deps.target_folder_id = scope.target_folder_id;
  deps.target_folder_label = scope.target_folder_label;
  deps.collection_filter = scope.collection_filter;
  deps.include_items = scope.include_items;
  deps.exclude_items = scope.exclude_items;
  deps.skip_attachments = scope.skip_attachments;
  deps.listener = &listener;
  deps.log = s.log;
  deps.sleeper = s.env.sleeper;
  return std::make_unique<syncengine::Engine>(std::move(deps));
}

// Explains in the run log why an incremental run reads the whole library; the engine makes the
// same decision itself.
static void LogScopeNotes(Service::Impl& s, const std::string& source_id, const std::string& instance,
                          int64_t workspace_id, const SyncOptions& options, const RunScope& scope) {
  if (options.Mode != syncengine::mode::kIncremental) return;
  auto cursor = s.store->GetCursor(storage::Scope{source_id, instance, workspace_id, options.TargetFolderID, ""});
  if (!cursor) return;
  if (cursor->ItemsVersion != 0) {
    if (syncengine::ScopeSignature(scope.collection_filter, scope.include_items, scope.exclude_items) !=
        cursor->ScopeSignature) {
      s.AppendLog(log_level::kInfo, T("同步范围较上次有变化，本轮按全量扫描；已同步过的条目不会重复入库"));
    }
  } else if (options.TargetFolderID != 0) {
    std::string label = options.TargetFolderLabel.empty() ? "#" + std::to_string(options.TargetFolderID)
                                                         : options.TargetFolderLabel;
    s.AppendLog(log_level::kInfo, T("目标目录 {0} 首次同步，本轮按全量处理", label));
  }
}

// ---- Starting

Result<> Service::StartSync(SyncOptions options) { return impl_->StartRun(std::move(options), false); }

Result<> Service::Resume() {
  Impl& s = *impl_;
  auto pass = s.lifetime.Enter();
  if (!pass) return Fail(ErrShutDown());
  std::optional<SyncOptions> options = s.ResumeOptions();
  if (!s.Refs().auth->HasSession()) return Fail(Refusal(T("请先登录")));
  // Options without a known workspace cannot say where their run goes on: they are not
  // resumed in whichever workspace is selected now. Their items wait for the next run.
  if (!options || options->WorkspaceID <= 0) {
    // Nothing can be resumed: the offer goes too.
    {
      std::unique_lock lock(s.mu);
      s.st.Resumable = false;
    }
    s.NotifyNow();
    return Fail(Refusal(T("没有可继续的同步任务，请在同步准备页重新选择范围后开始")));
  }
  // Its folders and cursor belong to the workspace of its run.
  if (!Impl::ResumableIn(options, s.WorkspaceID())) {
    return Fail(Refusal(T("该同步任务属于另一个工作空间，请先切换回该工作空间再继续")));
  }
  return s.StartRun(std::move(*options), true);
}

Result<> Service::Impl::StartRun(SyncOptions options, bool rescan) {
  auto pass = lifetime.Enter();
  if (!pass) return Fail(ErrShutDown());
  if (!Refs().auth->HasSession()) return Fail(Refusal(T("请先登录")));
  if (options.Mode.empty()) options.Mode = std::string(syncengine::mode::kIncremental);
  // A run kept for a resume goes on only in its own workspace; any other run belongs to the
  // workspace current as it starts, until it reads the one the server has selected.
  const bool bound = options.WorkspaceID > 0;
  if (!bound) options.WorkspaceID = WorkspaceID();
  std::lock_guard start(run_start_mu);
  {
    std::shared_lock lock(mu);
    if (IsActive(st.Run.Status)) return Fail(Refusal(T("已有同步任务正在运行")));
  }
  // The previous run has ended; its thread has only its last lines left. A shutdown ends the
  // wait.
  if (!runs.WaitUnless(pass->ctx().StopToken())) return Fail(ErrShutDown());
  const Context token = Context::Background().WithCancel();
  {
    std::unique_lock lock(mu);
    run_cancel = token;
    pausing = false;
    run_opts = options;
    st.Run = FreshRun(run_status::kScanning, options.Mode, syncengine::phase::kFetch, Now());
    st.Run.WorkspaceID = options.WorkspaceID;
    st.Run.SelectedCount = options.SelectedCount;
    SetNoticeLocked("", false);
  }
  SaveRunOptions(options);
  NotifyNow();
  if (!runs.Start([this, token, options, rescan, bound] { RunTask(token, options, rescan, bound); })) {
    EndRun(ErrCanceled(), syncengine::RunOutcome{});  // shutting down
  }
  return {};
}

std::optional<Error> Service::Impl::WithLibrary(const Context& ctx, const LibraryUse& use) {
  auto source = Descriptor();
  if (!source) return source.error();
  auto session = (*source)->open(ctx, SourceOptions(**source));
  if (!session) return session.error();
  std::optional<Error> err = use(**source, **session);
  if (auto closed = (*session)->Close(); !closed) Log().Warn("data source close failed", {{"error", closed.error()}});
  return err;
}

void Service::Impl::RunTask(Context ctx, SyncOptions options, bool rescan, bool bound) {
  const CloudRefs refs = Refs();
  syncengine::RunOutcome outcome;
  std::optional<Error> err = WithLibrary(ctx, [&](const datasource::DataSource& source,
                                                  datasource::LibrarySession& library) -> std::optional<Error> {
    AppendLog(log_level::kInfo, T("已连接 {0}：{1}", source.display_name, DescribeChannel(library.Instance())));
    {
      std::unique_lock lock(mu);
      if (st.Run.Status == run_status::kScanning) st.Run.Status = std::string(run_status::kRunning);
      st.Run.TaskID = 0;
    }
    NotifyNow();
    auto workspace = refs.client->GetSelectedWorkspace(ctx);
    if (!workspace) return workspace.error();
    // A resumed run goes on only in the workspace of its run (switched on another client, say);
    // a new run belongs to the workspace selected now.
    if (bound && workspace->id != options.WorkspaceID) {
      return Refusal(T("该同步任务属于另一个工作空间，请先切换回该工作空间再继续"));
    }
    if (workspace->id != options.WorkspaceID) RecordRunWorkspace(workspace->id);
    const RunScope scope = ScopeOf(options);
    LogScopeNotes(*this, source.id, library.Instance(), workspace->id, options, scope);
    RunListener listener(*this);
    auto engine = MakeEngine(*this, refs, source, library, workspace->id, scope, listener);
    outcome = rescan ? engine->RunWithRescan(ctx, options.Mode) : engine->Run(ctx, options.Mode);
    return outcome.error;
  });
  EndRun(err, outcome);
}

void Service::Impl::EndRun(const std::optional<Error>& err, const syncengine::RunOutcome& outcome) {
  const bool cancelled = IsRunEndingCancellation(err);
  bool was_pausing = false;
  bool login_expired = false;
  std::vector<storage::TaskLog> lines;
  {
    std::unique_lock lock(mu);
    RunState& run = st.Run;
    run.EndedAt = Now();
    was_pausing = pausing;
    run.Error.clear();
    TakeTaskCounts(run, outcome);
    RecountLocked();
    std::string_view status;
    if (!err) {
      status = ItemsOutcome(run.Uploaded, run.Failed);
      run.Phase = std::string(kPhaseDone);
      if (run.Failed > 0) run.Error = FailedItemsSentence(run);
    } else if (cancelled) {
      status = pausing ? run_status::kPaused : run_status::kCancelled;
    } else if (err->Is(auth::ErrNoSession())) {
      status = run_status::kLoginExpired;
      run.Error = FriendlyError(err);
      st.Phase = std::string(app_phase::kLogin);
      SetNoticeLocked(Sentence([] { return T("登录已过期，请重新登录后继续未完成的同步。"); }), true);
    } else {
      status = run_status::kFailed;
      run.Error = FriendlyError(err);
    }
    run.Status = std::string(status);
    login_expired = status == run_status::kLoginExpired;
    // A run that stopped before its end can be resumed: paused, cancelled or failed, and one
    // whose session expired (its notice promises to continue). A run that went through is not,
    // whatever its items did, nor one that stopped before its workspace was known.
    st.Resumable = err.has_value() && ResumableIn(run_opts, st.Cloud.WorkspaceID);

    const bool explained = !err && !run.Error.empty();
    AppendLogLocked(!err && run.Failed > 0 ? std::string(log_level::kError) : LevelFor(RunStatus(err, was_pausing)),
                    explained ? run.Error : FinishText(err, was_pausing));
    if (run.Total > 0 && (!err || cancelled)) {
      AppendLogLocked(log_level::kInfo,
                      T("本轮结果：成功 {0} 条，跳过 {1} 条，失败 {2} 条", run.Uploaded, run.Skipped, run.Failed));
    }
    if (!err && run.Uploaded == 0 && run.Skipped > 0 && run.Failed == 0) {
      AppendLogLocked(log_level::kWarn, T("本次未新增任何条目：所选文献在目标目录下已存在，或不在本次范围。如需分发到另一个目录，请切换目标目录后重新同步。"));
    }
    if (run.PreSkipped > 0) {
      AppendLogLocked(log_level::kInfo, i18n::ForCount(run.PreSkipped, T("one.skippedOutsideScope", run.PreSkipped),
                                                       T("{0} 条不在本次选择的集合范围或类型不同步，已跳过（可在准备页调整范围）", run.PreSkipped)));
    }
    if (status == run_status::kCompleted && run.Total == 0) {
      AppendLogLocked(log_level::kInfo, T("本次没有需要同步的条目（增量无变化）：云端已删除的文献会自动重传，若仍无变化请确认所选工作空间与同步范围"));
    }
    for (const LogLine& line : run.Logs) lines.push_back(storage::TaskLog{LocalDateTimeMillis(line.At), line.Level, line.Text});
  }

  if (!err || cancelled) {
    Log().Info("sync finished");
  } else {
    Log().Error("sync failed", {{"error", *err}});
  }

  // Only the task this run created is re-marked and receives its log.
  if (outcome.task_id > 0) {
    if (was_pausing && outcome.status == syncengine::task_status::kCancelled) {
      if (auto r = store->FinishTask(outcome.task_id, run_status::kPaused, "paused by user"); !r) {
        Log().Warn("mark task paused failed", {{"error", r.error()}});
      }
    }
    // The engine finished the task "failed"; history says why, keeping the engine's message.
    if (login_expired && outcome.status == syncengine::task_status::kFailed) {
      if (auto r = store->FinishTask(outcome.task_id, run_status::kLoginExpired, err->Text()); !r) {
        Log().Warn("mark task login-expired failed", {{"error", r.error()}});
      }
    }
    if (auto r = store->SaveTaskLogs(outcome.task_id, lines); !r) {
      Log().Warn("save task log failed", {{"error", r.error()}});
    }
    if (auto task = store->GetTask(outcome.task_id); task && *task) {
      auto view = std::make_shared<const TaskView>(ToTaskView(**task));
      std::unique_lock lock(mu);
      st.Last = std::move(view);
      if (st.Run.TaskID == 0) st.Run.TaskID = outcome.task_id;
    }
  }
  // A target folder the run had to build again is the target from now on.
  if (outcome.target_replaced) {
    if (auto r = SaveTargetFolderSetting(outcome.target_folder_id); !r) {
      Log().Warn("save target folder failed", {{"error", r.error()}});
    }
    std::optional<SyncOptions> options;
    {
      std::unique_lock lock(mu);
      if (run_opts) {
        run_opts->TargetFolderID = outcome.target_folder_id;
        options = run_opts;
      }
    }
    if (options) SaveRunOptions(*options);
  }
  // The figures of the local store are shown at once; the cloud's wait for the next refresh.
  RefreshStats();
  RefreshMappingCounts();
  NotifyNow();
  if (env.run_ended) env.run_ended();
}

// ---- Pause and cancel

void Service::Pause() { impl_->Stop(true); }

void Service::Cancel() { impl_->Stop(false); }

void Service::Impl::Stop(bool pause) {
  std::optional<Context> cancel;
  {
    std::unique_lock lock(mu);
    if (!IsActive(st.Run.Status)) return;
    pausing = pause;
    st.Run.Status = std::string(pause ? run_status::kPausing : run_status::kCancelling);
    cancel = run_cancel;
    if (pause) {
      AppendLogLocked(log_level::kInfo, T("正在暂停：当前条目处理完成后停止"));
    } else {
      AppendLogLocked(log_level::kWarn, T("正在取消：已完成的条目不会回滚"));
    }
  }
  if (cancel) cancel->Cancel();
  NotifyNow();
}

// ---- Retry

Result<> Service::RetryFailed(int64_t task_id, std::vector<std::string> keys, bool all) {
  Impl& s = *impl_;
  auto pass = s.lifetime.Enter();
  if (!pass) return Fail(ErrShutDown());
  if (!s.Refs().auth->HasSession()) return Fail(Refusal(T("请先登录")));
  std::lock_guard start(s.run_start_mu);
  {
    std::shared_lock lock(s.mu);
    if (IsActive(s.st.Run.Status)) return Fail(Refusal(T("已有同步任务正在运行")));
  }
  auto task = s.store->GetTask(task_id);
  if (!task) return Fail(task.error());
  if (!*task) return Fail(Refusal(T("任务不存在")));
  std::set<std::string> wanted;
  if (all) {
    auto failed = s.store->ListTaskItemsByStatus(task_id, syncengine::item_status::kFailed);
    if (!failed) return Fail(failed.error());
    wanted = std::move(*failed);
  } else {
    for (std::string& key : keys) {
      if (!key.empty()) wanted.insert(std::move(key));
    }
  }
  if (wanted.empty()) return Fail(Refusal(T("没有需要重试的条目")));
  if (!s.runs.WaitUnless(pass->ctx().StopToken())) return Fail(ErrShutDown());
  const Context token = Context::Background().WithCancel();
  {
    std::unique_lock lock(s.mu);
    s.run_cancel = token;
    s.pausing = false;
    s.st.Run = FreshRun(run_status::kRunning, syncengine::mode::kRetry, syncengine::phase::kUpload, s.Now());
    s.st.Run.WorkspaceID = (*task)->WorkspaceID;
    s.SetNoticeLocked("", false);
  }
  s.NotifyNow();
  std::vector<std::string> list(wanted.begin(), wanted.end());
  if (!s.runs.Start([&s, token, task = **task, list] { s.RetryTask(token, task, list); })) {
    s.EndRetry(ErrCanceled(), syncengine::RunOutcome{}, list.size());
  }
  return {};
}

void Service::Impl::RetryTask(Context ctx, storage::Task task, std::vector<std::string> keys) {
  const CloudRefs refs = Refs();
  syncengine::RunOutcome outcome;
  std::optional<Error> err = WithLibrary(ctx, [&](const datasource::DataSource& source,
                                                  datasource::LibrarySession& library) -> std::optional<Error> {
    auto workspace = refs.client->GetSelectedWorkspace(ctx);
    if (!workspace) return workspace.error();
    // The task's folders and literatures belong to its own workspace.
    if (task.WorkspaceID > 0 && workspace->id != task.WorkspaceID) {
      return Refusal(T("该任务属于另一个工作空间，请先切换到该工作空间再重试"));
    }
    if (task.WorkspaceID <= 0) {
      std::unique_lock lock(mu);
      st.Run.WorkspaceID = workspace->id;
    }
    // The keys are the scope; the items go back where the task sent them.
    RunScope scope;
    scope.target_folder_id = task.TargetFolderID.value_or(0);
    scope.target_folder_label = task.TargetFolderID ? task.TargetFolder : "";
    RunListener listener(*this);
    auto engine = MakeEngine(*this, refs, source, library, workspace->id, scope, listener);
    outcome = engine->RetryFailed(ctx, keys, false);
    return outcome.error;
  });
  EndRetry(err, outcome, keys.size());
}

void Service::Impl::EndRetry(const std::optional<Error>& err, const syncengine::RunOutcome& outcome, size_t wanted) {
  {
    std::unique_lock lock(mu);
    RunState& run = st.Run;
    run.EndedAt = Now();
    run.Error.clear();
    TakeTaskCounts(run, outcome);
    RecountLocked();
    std::string_view status;
    if (IsRunEndingCancellation(err)) {
      status = run_status::kCancelled;
    } else if (err) {
      status = run_status::kFailed;
      run.Error = FriendlyError(err);
    } else if (outcome.task_id == 0) {
      // Nothing was found to retry: no work was done, so it is not reported as completed.
      status = run_status::kFailed;
      run.Error = T("所选条目均未在本地库中找到，没有重试任何条目");
    } else {
      status = ItemsOutcome(run.Uploaded, run.Failed);
      run.Phase = std::string(kPhaseDone);
      if (run.Failed > 0) run.Error = FailedItemsSentence(run);
    }
    run.Status = std::string(status);
    if (!err && static_cast<size_t>(std::max<int64_t>(outcome.total, 0)) < wanted) {
      const auto missing = static_cast<int64_t>(wanted - static_cast<size_t>(outcome.total));
      AppendLogLocked(log_level::kInfo,
                      i18n::ForCount(missing, T("one.notFoundNotRetried", missing), T("{0} 条未在本地库中找到，未重试", missing)));
    }
    AppendLogLocked(log_level::kInfo, Tf("重试完成：%s", status));
  }
  // The figures of the local store are shown at once, the retry's task as the newest; the
  // cloud's wait for the next refresh.
  RefreshStats();
  RefreshLast();
  RefreshMappingCounts();
  NotifyNow();
  if (env.run_ended) env.run_ended();
}

// ---- Options kept for a resume

void Service::Impl::SaveRunOptions(const SyncOptions& options) {
  if (auto r = store->SetConfig(kRunOptionsSetting, EncodeRunOptions(options)); !r) {
    Log().Warn("save run options failed", {{"error", r.error()}});
  }
}

Result<> Service::Impl::SaveTargetFolderSetting(int64_t folder_id) {
  return store->SetConfig("sync.target_folder_id", std::to_string(folder_id));
}

std::optional<SyncOptions> Service::Impl::ResumeOptions() const {
  {
    std::shared_lock lock(mu);
    if (run_opts) return run_opts;
  }
  return SavedRunOptions();
}

std::optional<SyncOptions> Service::Impl::OfferedResumeOptions() const {
  {
    std::shared_lock lock(mu);
    if (!st.Resumable) return std::nullopt;
  }
  return ResumeOptions();
}

void Service::Impl::RecordRunWorkspace(int64_t workspace_id) {
  std::optional<SyncOptions> options;
  {
    std::unique_lock lock(mu);
    st.Run.WorkspaceID = workspace_id;
    if (!run_opts) return;
    run_opts->WorkspaceID = workspace_id;
    options = run_opts;
  }
  SaveRunOptions(*options);
}

bool Service::Impl::ResumableIn(const std::optional<SyncOptions>& options, int64_t workspace_id) {
  if (!options) return true;
  if (options->WorkspaceID <= 0) return false;
  return workspace_id <= 0 || options->WorkspaceID == workspace_id;
}

std::optional<SyncOptions> Service::Impl::SavedRunOptions() const {
  std::string text = SettingValue(kRunOptionsSetting);
  if (text.empty()) return std::nullopt;
  auto options = DecodeRunOptions(text);
  if (!options) {
    Log().Warn("saved run options unreadable", {{"error", options.error()}});
    return std::nullopt;
  }
  return *options;
}

}  // namespace qb::appsvc
