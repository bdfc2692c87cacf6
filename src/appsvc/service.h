// The application service: the one object between the window and the lower packages.
//
// It owns the effective configuration, the token manager and the cloud client (replaced
// together when settings are saved), uses the local store and the vault that the process entry
// opened, and publishes everything the window shows as one value, `State`. The window copies it
// every frame with `Snapshot()` and redraws from the copy; it changes nothing directly but calls
// the operations below. After each change the window must show at once the service calls the
// installed notifier; for frequent progress events at most once per 60 ms.
//
// Errors: operations give `qb::Error` values. Refusals of the service (not signed in, an empty
// name ...) are errors whose text is the translated sentence itself; failures it wraps for the
// user carry a translated prefix ending in a full-width colon and keep their cause. Show any of
// them through `FriendlyError` (friendly_error.h).
//
// Threads: every operation may be called from any thread. The window calls `Snapshot`, the
// notices and the run controls from its UI thread and the slow operations (sign-in, refresh,
// scan, settings, captcha) from its background tasks; none of them touches drawing code. The
// service runs threads of its own (the refresh after a sign-in, the sync run or retry) and joins
// them in `Shutdown`.
// The notifier is called on whichever thread made the change, never while the service holds
// its lock; it must not call `SetNotifier` itself.
//
// Lifetime: built once per window after the store and the vault are open. `Shutdown` ends
// everything the service runs, within a bound, before the entry closes the store; afterwards
// every operation that would touch the store, the vault or the cloud is refused with
// `ErrShutDown()`.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "appsvc/notifier.h"
#include "appsvc/sentence.h"
#include "appsvc/state.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "captcha/captcha.h"
#include "config/config.h"
#include "datasource/data_source.h"
#include "logging/logger.h"
#include "securestore/vault.h"
#include "storage/store.h"

namespace qb::appsvc {

// "appsvc: service is shut down": an operation called after Shutdown.
const Error& ErrShutDown();

// What the service depends on besides its arguments. Every member has a working default; tests
// replace them to control time, waits and data sources.
struct Environment {
  // Stamps the times the window shows (run start and end, log lines, checks). Null: the system
  // clock.
  const Clock* wall_clock = nullptr;
  // Paces the throttled notifications. Empty: std::chrono::steady_clock.
  MonotonicNow monotonic_now;
  // The sync engine's waits between retry attempts. Null: real sleeping.
  Sleeper* sleeper = nullptr;
  // Where data sources are looked up. Null: the process-wide registry.
  datasource::Registry* registry = nullptr;
  // The environment variables of configuration reloads. Empty: the process environment.
  config::EnvLookup config_env;
  // How long Shutdown waits for what the service runs.
  std::chrono::milliseconds shutdown_bound{std::chrono::seconds(15)};
  // Called on the run's thread once a run or retry has ended: its final state published, its
  // task record and run log written. For tests that wait for a run; empty: nothing.
  std::function<void()> run_ended;
};

class Service {
 public:
  struct Impl;
  explicit Service(std::unique_ptr<Impl> impl);
  // Shuts down (when that has not been done) and joins every thread of the service. A thread
  // that outlived Shutdown's bound is joined however long it takes: an owner that must end
  // within the bound ends the process instead of destroying the service.
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // ---- Start of day and published state.

  // The start-of-day state: tasks a previous process left "running" are marked interrupted
  // (then an error notice counts them, and the last run is resumable unless its saved options
  // name no workspace or another one than the current), the remembered user name,
  // account and nickname, the newest task and the statistics of the current workspace, the
  // library directory, and Phase "ready" when a session is stored. A session file that is there
  // but cannot be read leaves Phase "login" with an error notice naming the file. Calls no cloud
  // service. Gives whether a session is stored.
  bool Init();
  // Installs the notifier (the window's repaint request); an empty one removes it. Once this
  // returns, the previous notifier is never called again.
  void SetNotifier(std::function<void()> notifier);
  // A copy of the published state; the avatar bytes and the newest task are shared, read-only.
  State Snapshot() const;
  // Sets or clears the banner, then notifies: a sentence that each snapshot says in the
  // language current then, or a text as it stands (shown only in the language current now).
  void SetNotice(std::string text, bool is_error);
  void SetNotice(Sentence say, bool is_error);
  void ClearNotice();
  // True when a session is stored in the vault.
  bool HasSession() const;
  // The effective configuration. A copy the caller keeps stays as it was when settings change.
  std::shared_ptr<const config::Config> Config() const;
  // The data directory's "logs" folder.
  std::string LogDir() const;
  // The stored user setting `key`; "" when absent or unreadable.
  std::string Setting(std::string_view key) const;

  // ---- Sign-in, environment and settings.

  // Signs in with the captcha result (empty when the captcha is off). A blank user name is
  // refused with T("请输入账号"), an empty password with T("请输入密码"), before anything
  // changes. A gateway that config::CheckGateway refuses (unset, the placeholder of the built-in
  // defaults, or no usable http or https URL) is refused with its error, shown as an error
  // notice, before anything is sent. While the sign-in is in flight `Busy` is set; a failure shows FriendlyError's
  // sentence as an error notice and is given back; a success sets Phase "ready", clears the
  // notice, remembers the user name and starts a refresh on a thread of the service.
  Result<> Login(const Context& ctx, std::string_view username, std::string_view password,
                 std::string_view captcha_result);
  // Signs out. An active run or retry is cancelled first, and its end is waited for (until a
  // shutdown, which ends the wait; the session is removed all the same). When the
  // stored session cannot be removed, the failure is shown as an error notice, Phase stays and
  // the error is given. Otherwise Phase "login", the cloud state emptied and the notice
  // T("已退出登录，本地同步记录已保留。").
  Result<> Logout();
  // RefreshEnvironment, then RefreshAccount.
  void Refresh(const Context& ctx);
  // Checks the library environment, publishes it and notifies; calls no cloud service, so it
  // never waits for one. The counts of the last scan stay while the library directory does.
  // Never fails: a problem becomes the text Env.Err.
  void RefreshEnvironment(const Context& ctx);
  // With a session, reads the cloud account (profile and avatar, selected workspace, quota,
  // folder count, local mapping counts); without one the cloud state becomes empty. Publishes it
  // with the statistics and the newest task of its workspace, and notifies. With a gateway that
  // config::CheckGateway refuses nothing is read: Cloud.Err is its sentence. A workspace switch
  // published while it read keeps the switch's workspace and figures: what was read may belong
  // to the workspace before. Never fails: problems become the texts Cloud.Err and
  // Cloud.QuotaErr.
  void RefreshAccount(const Context& ctx);
  // The configured Zotero data directory: the stored setting, else the directory the source's
  // detection found, else "".
  std::string ZoteroDir() const;
  // The configured data source id (setting source.id); "zotero" when empty or not registered.
  std::string SourceID() const;
  // The configured source's display name, or its id when it is not registered.
  std::string SourceName() const;
  // Stores the settings, then loads the configuration again from the defaults, the override file,
  // the environment and the stored settings, and replaces the configuration, token manager and
  // cloud client together; a default folder name of either language reads in the current
  // language. The first failure to store is given (values stored before it stay); on any
  // failure the configuration in use is unchanged.
  Result<> SaveSettings(const std::map<std::string, std::string>& values);
  // Stores ui.language.
  Result<> SaveLanguage(std::string_view code);
  // Keeps the default folder name in the current language when it is the default name of
  // either language: puts the translated name in the configuration, and stores it only where
  // sync.default_folder_name is a stored default name (the built-in default stays unstored).
  Result<> LocalizeDefaultFolder();
  // The captcha settings are complete (prefix and scene id set).
  bool CaptchaEnabled() const;
  // Starts a captcha page session for the window's embedded view; the caller closes it.
  // Without a usable gateway (see Login) no page is started: config::CheckGateway's error.
  Result<captcha::Session> BeginCaptcha();
  // The whole captcha flow in a browser window opened by `opener`; gives the captcha result.
  // Refused like BeginCaptcha without a usable gateway.
  Result<std::string> SolveCaptcha(const Context& ctx, const captcha::Opener& opener);

  // ---- Library scan.

  // Reads the whole local library once, without the cloud, and gives the preparation page's
  // view of it; also publishes the channel and the counts in Env. Does not notify. Errors:
  // the source lookup's refusal, T("打开数据源失败：")/T("读取集合失败：")/T("读取条目失败：")
  // followed by the cause; the previous view stays then.
  Result<std::shared_ptr<const LibraryView>> Scan(const Context& ctx);

  // ---- Sync runs. One run or retry at a time runs, on a thread of the service; the window
  // follows it through Snapshot().Run and the notifier.

  // Starts a run with the user's options (an empty mode is "incremental"). Refused with
  // T("请先登录") without a session and T("已有同步任务正在运行") while a run or retry is active,
  // before anything changes. The run state becomes "scanning"; the options are kept, with the
  // workspace current as the run starts (the one the run reads from the server once it has),
  // and saved for a resume after a restart. A run that ended without failing, whatever its
  // items did, is not resumable; its status is "partial-failed" when some items went up and
  // some failed, "failed" when every item that was tried failed, and its counts are those its
  // task records.
  Result<> StartSync(SyncOptions options);
  // Starts a run again with the options of the last run (kept, or saved before a restart),
  // reading the whole library again without widening its scope or changing its target folder,
  // in the workspace of that run. The refusals of StartSync; without usable options (none, or
  // none that name the run's workspace: a run paused before it knew its workspace)
  // T("没有可继续的同步任务，请在同步准备页重新选择范围后开始"), which also ends the offer
  // (Resumable) and leaves the run's items to the next run; while another workspace is current
  // T("该同步任务属于另一个工作空间，请先切换回该工作空间再继续") (a run that finds the server
  // switched meanwhile ends "failed" with it). A switch to another workspace ends the offer.
  Result<> Resume();
  // Asks the active run to stop after its current step, resumable ("pausing"); nothing when no
  // run is active. A cancel after a pause turns it into a cancel.
  void Pause();
  // Asks the active run or retry to stop ("cancelling"); completed items stay.
  void Cancel();
  // Retries failed items of task `task_id`: the chosen `keys`, or with `all` every failed item
  // of that task. The retry goes into the task's own workspace and target folder, with the keys
  // as its scope. The refusals of StartSync, T("任务不存在") for an unknown task, and
  // T("没有需要重试的条目") when no key is left to retry.
  Result<> RetryFailed(int64_t task_id, std::vector<std::string> keys, bool all);

  // ---- History, workspaces, cloud folders and diagnostics.

  // Tasks of the current workspace, newest first (a limit below 1 means 200); empty without a
  // known workspace.
  Result<std::vector<TaskView>> History(int limit);
  // One task with its items and saved run log; T("任务不存在") for an unknown id.
  Result<appsvc::TaskDetail> TaskDetail(int64_t task_id);
  // The workspaces the user may switch to and the selected one. Refused with T("请先登录")
  // without a session; a failed list is T("读取工作空间列表失败：") followed by its cause.
  Result<WorkspaceList> ListWorkspaces(const Context& ctx);
  // Switches the server's selected workspace and follows it (statistics, newest task, local
  // mapping counts). The quota and the folder count read for the workspace before are not shown
  // for the new one: they are unknown until the account is read again. A run kept for a resume
  // that does not belong to the new workspace is no longer offered. Refused with T("请先登录")
  // without a session and T("已有同步任务正在运行") while a run or retry is active; a refused
  // switch is T("切换工作空间失败：") followed by its cause.
  Result<> SwitchWorkspace(const Context& ctx, int64_t workspace_id, std::string_view name);
  // The cloud folder tree of the selected workspace (BuildFolderTree). Refused with
  // T("请先登录") without a session; T("读取云端目录失败：") followed by the cause.
  Result<std::vector<FolderView>> ListCloudFolders(const Context& ctx);
  // Creates a folder (its name cleaned by CleanFolderName) under `parent_id` (0: the root);
  // gives its id. Refused with T("请先登录"), T("请输入目录名称"); T("新建目录失败：") followed
  // by the cause; T("新建目录未返回有效的目录 ID").
  Result<int64_t> CreateCloudFolder(const Context& ctx, std::string_view name, int64_t parent_id);
  // The remembered target folder (setting sync.target_folder_id); 0 when none or invalid.
  int64_t SavedTargetFolder() const;
  Result<> SaveTargetFolder(int64_t folder_id);
  // Writes the diagnostics archive (the log files and a configuration summary, owner-only) into
  // the data directory's "diagnostics" folder and gives its path.
  Result<std::string> ExportDiagnostics();

  // Ends everything the service runs: refuses further operations, cancels an active run or
  // retry and the operations under way (a sign-out or a start waiting for a run included), and
  // waits for them within the environment's bound; a run writes its task record and run log
  // before it ends. True when everything ended within the bound. Waits once: a later call gives
  // the first one's answer at once.
  bool Shutdown();

 private:
  std::unique_ptr<Impl> impl_;
};

// Builds the service over the opened store and vault with the configuration `cfg`; it builds
// the token manager and the cloud client from it. A null `log` is the process default logger.
// `store` is not owned and must outlive the service. Phase starts "login", the run "idle".
std::unique_ptr<Service> New(std::string data_dir, config::Config cfg, storage::Store* store,
                             securestore::Vault vault, std::shared_ptr<logging::Logger> log,
                             std::function<void()> notifier, Environment env = {});

}  // namespace qb::appsvc
