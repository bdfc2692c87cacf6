// The service core: construction, start of day, the published state and its notifications,
// the current workspace and the statistics, and the shutdown.
#include <algorithm>

#include "appsvc/friendly_error.h"
#include "appsvc/interrupted.h"
#include "appsvc/run_texts.h"
#include "appsvc/service_impl.h"
#include "appsvc/wiring.h"
#include "base/files.h"
#include "base/strings.h"
#include "i18n/i18n.h"

namespace qb::appsvc {

using i18n::Tf;

const Error& ErrShutDown() {
  static const Error e("appsvc: service is shut down");
  return e;
}

// A pausing or cancelling run is still at work, so it counts as active. A paused one has ended and
// does not, so RefreshLast may replace the task shown again.
bool IsActive(std::string_view status) {
  return status == run_status::kRunning || status == run_status::kPausing || status == run_status::kCancelling ||
         status == run_status::kScanning;
}

TaskView ToTaskView(const storage::Task& task) {
  TaskView v;
  v.ID = task.ID;
  v.Mode = task.Mode;
  v.Status = task.Status;
  v.Total = task.Total;
  v.Uploaded = task.Uploaded;
  v.Skipped = task.Skipped;
  v.Failed = task.Failed;
  // Made when shown, so that a message stored by an earlier version or in the other language
  // reads as a sentence in the current one.
  v.Message = TaskMessageText(task.ErrorMessage);
  v.StartedAt = task.StartedAt;
  v.EndedAt = task.FinishedAt;
  v.TargetFolder = task.TargetFolder;
  return v;
}

// throttle reads the member env, because the parameter e has been moved from by then; env must
// stay declared before throttle, as members are initialised in the order of their declaration.
Service::Impl::Impl(std::string dir, storage::Store* s, securestore::Vault v, std::shared_ptr<logging::Logger> l,
                    Environment e)
    : data_dir(std::move(dir)),
      store(s),
      vault(std::move(v)),
      log(l ? std::move(l) : logging::Default()),
      env(std::move(e)),
      throttle(env.monotonic_now) {}

TimePoint Service::Impl::Now() const {
  return env.wall_clock != nullptr ? env.wall_clock->Now() : std::chrono::system_clock::now();
}

datasource::Registry& Service::Impl::Registry() const {
  return env.registry != nullptr ? *env.registry : datasource::DefaultRegistry();
}

void Service::Impl::Attach(config::Config config) {
  if (config.ClientID.empty() || config.ClientSecret.empty()) {
    Log().Error("OAuth client credentials missing in effective config",
                {{"client_id_set", !config.ClientID.empty()},
                 {"client_secret_set", !config.ClientSecret.empty()},
                 {"hint", "set FOLIOSCRIBE_SYNC_CLIENT_ID / FOLIOSCRIBE_SYNC_CLIENT_SECRET"}});
  }
  // Built before the lock is taken, and while config is still whole: the next statement moves it
  // away.
  CloudAccess access = ConnectCloud(config, vault, log, gate);
  auto next = std::make_shared<const config::Config>(std::move(config));
  // All three change under one exclusive lock, so that Refs gives a configuration, manager and
  // client that belong together.
  std::unique_lock lock(mu);
  cfg = std::move(next);
  auth = std::move(access.manager);
  client = std::move(access.client);
}

// Copies the three out so that callers can work without the lock; the copied configuration stays
// alive across a later Attach.
CloudRefs Service::Impl::Refs() const {
  std::shared_lock lock(mu);
  return CloudRefs{cfg, auth, client};
}

std::string Service::Impl::SettingValue(std::string_view key) const {
  auto value = store->GetConfig(key);
  if (!value || !*value) return "";
  return **value;
}

void Service::Impl::NotifyNow() { notifier.Call(); }

void Service::Impl::NotifyThrottled() {
  if (throttle.Pass()) notifier.Call();
}

// An empty text becomes an empty Sentence, so that clearing the notice leaves Snapshot nothing to
// say again.
void Service::Impl::SetNoticeLocked(std::string text, bool is_error) {
  SetNoticeLocked(text.empty() ? Sentence() : FixedSentence(std::move(text)), is_error);
}

// Keeps both forms: the words said now in st.Notice, and the sentence for Snapshot to say anew.
// The sentence runs here under mu, so it must not take that lock.
void Service::Impl::SetNoticeLocked(Sentence say, bool is_error) {
  st.Notice = say ? say() : std::string();
  st.NoticeErr = is_error;
  notice = std::move(say);
}

void Service::Impl::AppendLogLocked(std::string_view level, std::string text) {
  st.Run.Logs.push_back(LogLine{Now(), std::string(level), std::move(text)});
  while (st.Run.Logs.size() > kMaxRunLogLines) st.Run.Logs.pop_front();
}

void Service::Impl::AppendLog(std::string_view level, std::string text) {
  std::unique_lock lock(mu);
  AppendLogLocked(level, std::move(text));
}

// With 7 uploaded, 2 skipped, 2 failed and a total of 10, the sum 11 is cut to 10, so that
// progress does not pass the end. While Total is 0 the sum stands uncut.
void Service::Impl::RecountLocked() {
  RunState& run = st.Run;
  run.Done = run.Uploaded + run.Skipped + run.Failed;
  if (run.Total > 0 && run.Done > run.Total) run.Done = run.Total;
}

void Service::Impl::PushItemLocked(const syncengine::ItemEvent& event) {
  st.Run.Items.push_back(ItemView{event.source_key, event.title, event.status, ReasonText(event.reason), Now()});
  while (st.Run.Items.size() > kMaxRunItemRows) st.Run.Items.pop_front();
}

// Takes mu itself, so it must not be called with mu held. The published workspace wins; before one
// is known the remembered setting serves, read after the lock is given up. A setting such as "-3"
// or "abc" gives 0, meaning unknown.
int64_t Service::Impl::WorkspaceID() const {
  {
    std::shared_lock lock(mu);
    if (st.Cloud.WorkspaceID > 0) return st.Cloud.WorkspaceID;
  }
  auto id = ParseInt64(TrimSpace(SettingValue("cloud.last_workspace_id")));
  return id && *id > 0 ? *id : 0;
}

void Service::Impl::RememberWorkspace(int64_t id) {
  if (id <= 0) return;
  if (auto r = store->SetConfig("cloud.last_workspace_id", std::to_string(id)); !r) {
    Log().Warn("save workspace id failed", {{"error", r.error()}});
  }
}

// The flag is written only after the backfill has gone through, so a failed one is tried again at
// the next call. If only saving the flag fails, the next call runs the backfill again too.
void Service::Impl::EnsureWorkspaceScope(int64_t id) {
  constexpr std::string_view kFlag = "migration.workspace_scope_backfill";
  if (id <= 0 || SettingValue(kFlag) == "1") return;
  auto moved = store->BackfillWorkspace(id);
  if (!moved) {
    Log().Warn("backfill workspace scope failed", {{"error", moved.error()}});
    return;
  }
  if (auto r = store->SetConfig(kFlag, "1"); !r) {
    Log().Warn("save workspace backfill flag failed", {{"error", r.error()}});
  }
  if (*moved > 0) Log().Info("workspace scope backfilled", {{"rows", *moved}, {"workspace", id}});
}

void Service::Impl::RefreshLast() {
  {
    std::shared_lock lock(mu);
    // A running task does not replace the one shown.
    if (IsActive(st.Run.Status)) return;
  }
  auto latest = store->LatestTask(WorkspaceID());
  if (!latest) {
    Log().Warn("load latest task failed", {{"error", latest.error()}});
    return;
  }
  std::shared_ptr<const TaskView> last;
  // With no task for this workspace last stays null, and publishing it clears the task shown
  // before.
  if (*latest) last = std::make_shared<const TaskView>(ToTaskView(**latest));
  std::unique_lock lock(mu);
  st.Last = std::move(last);
}

void Service::Impl::RefreshStats() {
  auto stats = store->SyncStats(WorkspaceID());
  if (!stats) {
    Log().Warn("refresh sync stats failed", {{"error", stats.error()}});
    return;
  }
  // Filled by position: the values must follow the member order of StatsView. The closing {} is
  // Recent, filled just below.
  StatsView view{stats->Tasks,      stats->Succeeded, stats->Partial, stats->Failed,  stats->Stopped,
                 stats->Running,    stats->TotalItems, stats->Uploaded, stats->Skipped, stats->FailedItems,
                 {}};
  for (const storage::StatsRecent& r : stats->Recent) {
    view.Recent.push_back(RecentTaskView{r.ID, r.Status, r.Mode, r.Uploaded, r.Skipped, r.Failed, r.At});
  }
  std::unique_lock lock(mu);
  st.Stats = std::move(view);
}

// ---- Service

Service::Service(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Service::~Service() { Shutdown(); }

std::unique_ptr<Service> New(std::string data_dir, config::Config cfg, storage::Store* store,
                             securestore::Vault vault, std::shared_ptr<logging::Logger> log,
                             std::function<void()> notifier, Environment env) {
  auto impl = std::make_unique<Service::Impl>(std::move(data_dir), store, std::move(vault), std::move(log),
                                              std::move(env));
  impl->notifier.Set(std::move(notifier));
  impl->Attach(std::move(cfg));
  return std::make_unique<Service>(std::move(impl));
}

// Interrupted tasks are marked before the newest task and the statistics are read, so that both
// show the new status. Store and session are read before mu is taken, and the results are then
// published together. When both an unfinished run and an unreadable session call for a notice, the
// session error, set later, replaces the first.
bool Service::Init() {
  auto pass = impl_->lifetime.Enter();
  if (!pass) return false;
  Impl& s = *impl_;
  if (auto marked = MarkInterruptedTasks(*s.store, s.Log()); !marked) {
    s.Log().Warn("mark interrupted tasks failed", {{"error", marked.error()}});
  }
  // The tasks marked now and those a headless start marked since the window last started.
  const int64_t unfinished = TakeUnannouncedInterrupted(*s.store, s.Log());
  const std::string username = s.SettingValue("ui.last_username");
  const std::string account = s.SettingValue("ui.last_account");
  const std::string nickname = s.SettingValue("ui.last_nickname");
  std::shared_ptr<const TaskView> last;
  if (auto latest = s.store->LatestTask(s.WorkspaceID()); latest && *latest) {
    last = std::make_shared<const TaskView>(ToTaskView(**latest));
  }
  const std::string zotero_dir = s.ZoteroDir();
  const Result<bool> stored = s.Refs().auth->StoredSession();
  const bool has_session = stored.value_or(false);
  // The unfinished run is offered for resuming only in its own, known workspace.
  const bool resumable = unfinished > 0 && Impl::ResumableIn(s.SavedRunOptions(), s.WorkspaceID());
  {
    std::unique_lock lock(s.mu);
    if (unfinished > 0) {
      // Only the number is captured, so the sentence can be built again after a language switch.
      s.SetNoticeLocked(Sentence([unfinished] {
                          return i18n::ForCount(unfinished, Tf("one.unfinishedTasks", unfinished),
                                                Tf("上次有 %d 个同步任务未完成，可继续未完成清单。", unfinished));
                        }),
                        true);
      s.st.Resumable = resumable;
    }
    // The user is asked to sign in; the notice says why the stored session is not used.
    if (!stored) s.SetNoticeLocked(ErrorSentence(stored.error()), true);
    if (last) s.st.Last = std::move(last);
    s.st.Username = username;
    s.st.Cloud.Account = account;
    s.st.Cloud.Nickname = nickname;
    s.st.Phase = std::string(has_session ? app_phase::kReady : app_phase::kLogin);
    s.st.Env.Dir = zotero_dir;
  }
  // RefreshStats takes mu itself, so it must come after the block above has released it.
  s.RefreshStats();
  return has_session;
}

void Service::SetNotifier(std::function<void()> notifier) { impl_->notifier.Set(std::move(notifier)); }

State Service::Snapshot() const {
  State copy;
  Sentence notice;
  {
    std::shared_lock lock(impl_->mu);
    copy = impl_->st;
    notice = impl_->notice;
  }
  // Said in the language of this moment, outside the lock.
  if (notice) copy.Notice = notice();
  return copy;
}

void Service::SetNotice(std::string text, bool is_error) {
  {
    std::unique_lock lock(impl_->mu);
    impl_->SetNoticeLocked(std::move(text), is_error);
  }
  // Called after the block has released mu, as a notifier may take a Snapshot at once, which needs
  // the same lock.
  impl_->NotifyNow();
}

void Service::SetNotice(Sentence say, bool is_error) {
  {
    std::unique_lock lock(impl_->mu);
    impl_->SetNoticeLocked(std::move(say), is_error);
  }
  impl_->NotifyNow();
}

void Service::ClearNotice() { SetNotice("", false); }

bool Service::HasSession() const { return impl_->Refs().auth->HasSession(); }

std::shared_ptr<const config::Config> Service::Config() const { return impl_->Refs().cfg; }

std::string Service::LogDir() const { return JoinPath(impl_->data_dir, "logs"); }

std::string Service::Setting(std::string_view key) const {
  auto pass = impl_->lifetime.Enter();
  if (!pass) return "";
  return impl_->SettingValue(key);
}

// Refuses new work, cancels the run, then waits for operations, runs and helpers in turn.
// shutdown_mu is held throughout, so a second caller on another thread waits for the first and
// takes its answer.
bool Service::Shutdown() {
  Impl& s = *impl_;
  // One wait within one bound: a later call gives the first one's answer at once.
  std::lock_guard once(s.shutdown_mu);
  if (s.shutdown_ended) return *s.shutdown_ended;
  const auto deadline = std::chrono::steady_clock::now() + s.env.shutdown_bound;
  // Each wait gets what is left of the one bound: with 15 s allowed and 4 s used, the next has 11
  // s. A bound already passed gives 0, not a negative wait.
  auto left = [&] {
    return std::max(std::chrono::milliseconds(0), std::chrono::duration_cast<std::chrono::milliseconds>(
                                                      deadline - std::chrono::steady_clock::now()));
  };
  // Both are closed before run_cancel is read, so that no new run can start behind the
  // cancellation.
  s.helpers.Close();
  s.runs.Close();
  std::optional<Context> run;
  {
    std::shared_lock lock(s.mu);
    run = s.run_cancel;
  }
  // Cancelled outside the lock, through a copy of the context, since the run's own events need mu
  // while it ends.
  if (run) run->Cancel();
  bool ended = s.lifetime.Close(left());
  // The run writes its task record and run log before its thread ends.
  ended = s.runs.Wait(left()) && ended;
  // Wait stands to the left of &&; turned round, an earlier timeout would skip this wait
  // altogether.
  ended = s.helpers.Wait(left()) && ended;
  if (!ended) s.Log().Error("shutdown did not end every operation in time");
  // Kept even when false, so that the destructor's call does not wait for a second bound.
  s.shutdown_ended = ended;
  return ended;
}

}  // namespace qb::appsvc
