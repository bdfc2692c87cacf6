// The window's one UI state record. It is touched only on the UI thread; background work runs
// on tasks that call the service and hand their results back through the UI-thread queue, and
// never reach the Model themselves.
//
// Every frame, `Page` first runs what the queue holds, applies a language chosen since the last
// frame, takes a fresh copy of the service's state and declares the whole window from it. The
// pages are methods of the Model drawn from `Page`; their state lives in it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "appsvc/state.h"
#include "base/clock.h"
#include "workbench/frame/app_service.h"
#include "workbench/frame/dispatcher.h"
#include "workbench/frame/language_save.h"
#include "workbench/frame/tasks.h"
#include "workbench/kit/ui.h"
#include "workbench/pages/history_page.h"
#include "workbench/pages/login_state.h"
#include "workbench/pages/run_page.h"
#include "workbench/pages/scope_model.h"
#include "workbench/pages/settings_page.h"
#include "workbench/pages/target_folders.h"
#include "workbench/pages/workspace_list.h"
#include "workbench/platform/desktop.h"
#include "workbench/platform/web_view.h"

namespace qb::workbench {

enum class NavEntry;

// The main window's title, as a page sees it.
class WindowTitleSetter {
 public:
  virtual ~WindowTitleSetter() = default;
  virtual Result<> SetTitle(const std::string& title) = 0;
};

// The translated "FolioScribe 文献同步".
std::string WindowTitle();
// 1 gives "en-US", anything else "zh-CN"; and back.
std::string LangCode(int index);
int LangIndex(std::string_view code);
int CurrentLangIndex();

// What the Model is built from: the service, the queue, the task runner, the repaint request
// and the time sources of busy looks.
struct ModelDeps {
  AppService* svc = nullptr;
  std::shared_ptr<Dispatcher> disp;
  TaskRunner* tasks = nullptr;
  std::function<void()> invalidate;
  const Clock* clock = nullptr;
  Sleeper* sleeper = nullptr;
  // Opening addresses, revealing folders and starting a browser; null: a desktop that refuses.
  platform::Desktop* desktop = nullptr;
};

class Model {
 public:
  explicit Model(ModelDeps deps);
  Model(const Model&) = delete;
  Model& operator=(const Model&) = delete;

  // The per-frame callback.
  void Page(kit::Ui& ui);

  // Queues `fn` for the UI thread with the Model, from any thread, and wakes the window. A
  // task gets this as a handle (PostHandle) instead of the Model.
  using ModelFn = std::function<void(Model&)>;
  class PostHandle {
   public:
    void operator()(ModelFn fn) const;

   private:
    friend class Model;
    PostHandle(std::shared_ptr<Dispatcher> disp, Model* model) : disp_(std::move(disp)), model_(model) {}
    std::shared_ptr<Dispatcher> disp_;
    Model* model_;  // touched only by the closure, on the UI thread
  };
  PostHandle Poster() { return PostHandle(disp_, this); }
  void Post(ModelFn fn) { Poster()(std::move(fn)); }
  // Draws a fresh frame.
  void Invalidate() const;
  // The wake callback: runs what the queue holds (UI thread).
  void Wake() { disp_->Drain(); }

  // Background refresh of the environment, followed by a library scan when `scan` is set, and
  // of the cloud account, side by side: the library's part never waits for the cloud. Refused
  // while one is in flight. The busy look of each part lasts at least 400 ms.
  void RunRefresh(bool scan);
  // Reads the cloud account again in the background; `then` runs on the UI thread afterwards.
  // While it reads, the account's figures show as loading.
  void ReadAccount(ModelFn then);
  void RefreshEnv() { RunRefresh(false); }
  void Refresh() { RunRefresh(true); }
  // A library scan of its own; refused while one started here is in flight.
  void Scan();
  // UI thread: the result of a scan.
  void ApplyScan(std::shared_ptr<const appsvc::LibraryView> view, const std::optional<Error>& err);
  // The language controls bound to `langIdx`; the next frame applies a new choice.
  void LanguageSelect(kit::Ui& ui, float width);
  void LanguageSwitch(kit::Ui& ui);
  // UI thread: makes `langIdx` the language of the window; it is stored in the background.
  void ApplyLanguage();
  // UI thread, on the way out while the service still runs: stores the language chosen last if
  // its background save has not yet, so that a window closed right after a switch keeps it.
  void FinishLanguageSave() { langSave_->Store(svc); }
  void SyncWindowTitle();

  AppService& svc;

  // --- the frame's own state ---
  std::string Version;
  std::string route = "overview";  // "overview", "prepare", "run", "history", "settings"
  int langIdx = 0;                 // chosen in the window: 0 Simplified Chinese, 1 English
  int appliedLang = 0;             // last applied; differs from langIdx until the next frame
  WindowTitleSetter* win = nullptr;
  platform::WebViewHost* web = nullptr;  // host of the captcha's embedded view
  bool webReady = false;                 // the host reported ready (never, on this platform)
  bool refreshing = false;     // a refresh is in flight (either part)
  bool checkingLocal = false;  // the refresh's library part (detection, then its scan) is in flight
  int accountReads = 0;        // reads of the cloud account in flight (a refresh's, a switch's)
  // The cloud account's figures not read yet are being read.
  bool AccountLoading() const { return accountReads > 0; }
  std::shared_ptr<const appsvc::LibraryView> lib;
  bool scanning = false;
  std::string scanErr;

  // --- texts of other pages that a language switch clears or translates ---
  std::string startErr;      // the sync bar
  std::string targetErr;     // the target folder bar
  std::string targetNewErr;  // the target folder picker
  std::string setDefaultDir; // the settings form's default folder name
  std::string setSaveMsg;    // the settings page
  std::string diagMsg;       // the settings page
  std::string taskErr;       // the history page

  // --- the shell: the confirmations (set by their openers, cleared by their buttons or the
  // dialog's dismissal) and the account menu ---
  bool confirmFull = false;
  bool confirmCancel = false;
  bool confirmLogout = false;
  bool loggingOut = false;  // a sign-out runs; it is offered again once it has finished
  bool accountMenuOpen = false;
  kit::ListState pageScroll;  // the main panel's scroll area (one per route)

  // --- the sign-in page and the captcha ---
  LoginState login;

  // --- choosing what to sync: the workspace picker, the target folder, the scope and the
  // preparation page with its sync bar (pages/) ---
  WorkspacePicker ws;
  TargetFolders target;
  ScopeModel scope;
  int modeIdx = 0;  // the sync bar's mode: 0 incremental, 1 full
  kit::ListState collList, itemsList;

  // The sync bar's retry: loads the folders again after a failed load, else clears the start
  // error.
  void RetrySyncBar();
  // The target folder error first, else the start error.
  const std::string& SyncBarErr() const { return targetErr.empty() ? startErr : targetErr; }

  // The target folder: the cache follows the cloud state's workspace and loads when needed.
  void EnsureTargetFolders(const appsvc::State& st);
  void SyncTargetSpace(int64_t workspace_id);
  // One load at a time: a request during a load queues one silent refresh after it.
  void FetchTargetFolders(bool silent);
  void LoadTargetFolders() { FetchTargetFolders(false); }
  void RefreshTargetFoldersSilently() { FetchTargetFolders(target.loaded); }
  void ApplyTargetFolders(uint64_t gen, bool silent, Result<std::vector<appsvc::FolderView>> list);
  void OpenTargetPicker();
  void ApplyTarget();
  void CreateTargetFolder();
  void ApplyTargetCreated(Result<int64_t> created);
  void TargetBar(kit::Ui& ui);

  // The workspace picker.
  void LoadWorkspaces(bool silent);
  // A list loaded under an earlier generation (before a switch) is dropped.
  void ApplyWorkspaces(uint64_t gen, bool silent, Result<appsvc::WorkspaceList> list);
  // Whether the server's workspace differs from the local one (both known); the
  // workspace-bound caches are then dropped.
  bool FollowServerWorkspace(int64_t local_id, int64_t server_id);
  void PickWorkspace(int64_t id);
  void ConfirmWorkspaceSwitch();
  void SwitchWorkspace(int64_t id);
  void ApplyWorkspaceSwitch(int64_t id, const std::string& name, const std::optional<Error>& err);
  void CancelWorkspacePicker();

  // --- the shell, the sign-in page and the overview (pages/shell.cpp, pages/dialogs.cpp,
  // pages/login_page.cpp, pages/captcha_flow.cpp, pages/overview_page.cpp) ---
  void LoginPage(kit::Ui& ui, const appsvc::State& st);
  void Shell(kit::Ui& ui, const appsvc::State& st);
  // The modal host: the pickers and the confirmations, in every phase.
  void Dialogs(kit::Ui& ui, const appsvc::State& st);
  // Opens the sign-out confirmation, unless a sign-out runs.
  void AskLogout();
  // Signs out in the background, once at a time.
  void Logout();
  // UI thread, after a sign-out (whatever its outcome): caches dropped, overview, password emptied.
  void ApplyLoggedOut();
  void OverviewPage(kit::Ui& ui, const appsvc::State& st);
  // Sign-in and captcha actions (UI thread).
  void SubmitLogin();
  void StartCaptcha();
  void DeliverCaptcha(uint64_t wait, const Result<std::string>& outcome);
  void ApplyLoginResult(const std::optional<Error>& err);
  void CancelCaptcha();
  void CloseCaptchaPanel();
  void FallbackCaptchaToBrowser();
  void CaptchaOverlay(kit::Ui& ui);

  // --- the pages drawn by the shell's router and the modal host ---
  void PreparePage(kit::Ui& ui, const appsvc::State& st);  // the route "prepare", without the bar
  void SyncBar(kit::Ui& ui, const appsvc::State& st);      // under the preparation page
  void RunPage(kit::Ui& ui, const appsvc::State& st);
  void HistoryPage(kit::Ui& ui, const appsvc::State& st);
  void SettingsPage(kit::Ui& ui, const appsvc::State& st);
  // Each draws its modal dialog only while its own open flag is set.
  void TargetPickerDialog(kit::Ui& ui, const appsvc::State& st);
  void WorkspacePickerDialog(kit::Ui& ui, const appsvc::State& st);
  // Starts a run from the current choice (the full-sync confirmation passes true): a refusal
  // becomes `startErr`. Resumes the unfinished one: a refusal becomes the error banner. Both
  // start in the background and show the run page once the service has accepted.
  void StartSync(bool full);
  void StartResume();
  // Runs `start` on a background task unless a start is under way (`starting`), then `done`
  // on the UI thread with its refusal, if any.
  void StartInBackground(std::function<Result<>(AppService&)> start,
                         std::function<void(Model&, const std::optional<Error>&)> done);
  bool starting = false;  // a run or retry is being started in the background
  void LoadHistory();    // leaves a task's detail and reloads the list
  void LoadSettings();   // copies the effective configuration into the settings form
  void OpenWorkspacePicker();
  void ResetWorkspaceCache();  // after a sign-out
  void ResetTargetCache();     // after a sign-out or a workspace change

  // --- the run page, the history with its task detail, and the settings (pages/run_page.cpp,
  // pages/history_page.cpp, pages/history_loads.cpp, pages/settings_page.cpp,
  // pages/settings_actions.cpp) ---
  RunPageState runPage;
  HistoryPageState history;
  SettingsPageState settings;
  // Leaves the task detail, if one is open.
  void ExitDetail();
  // Opens the detail of task `task_id` and loads it; a result for another task is dropped.
  void LoadDetail(int64_t task_id);
  // After a workspace change: the task list and detail go, and loads under way are dropped.
  void ResetHistoryCache();
  // Once the run that was active when the list or the open detail was read has ended, reads
  // them again in place (the detail stays open).
  void FollowRunEnd(const appsvc::State& st);
  // While the open detail is the live run's task, reads it again in place when the run's counts
  // have moved since it was read, at most once per kLiveDetailInterval; a move within the
  // interval is read once it has passed. Nothing while nothing moves.
  void FollowLiveDetail(const appsvc::State& st);
  // Retries failed items of the open task (its own workspace and target folder) in the
  // background and follows the retry on the run page; a refusal stays on the detail and in
  // `taskErr`.
  void StartRetry(std::vector<std::string> keys, bool all);
  // The settings form: checked and saved in the background (one save at a time), reset to the
  // defaults without saving, the Zotero folder checked and revealed, the diagnostics exported
  // (one export at a time).
  void ApplySettings();
  void ResetSettings();
  void OpenZoteroDir();
  void ExportDiagnostics();

 private:
  void LoginForm(kit::Ui& ui, const appsvc::State& st);
  void Sidebar(kit::Ui& ui, const appsvc::State& st);
  void AccountArea(kit::Ui& ui, const appsvc::State& st);
  void MainPanel(kit::Ui& ui, const appsvc::State& st);
  // A sidebar entry or menu item was chosen while the run had `run_status`.
  void Go(NavEntry entry, std::string_view run_status);
  void EnvCard(kit::Ui& ui, const appsvc::State& st);
  void CloudCard(kit::Ui& ui, const appsvc::State& st);
  // Shows the library folder in the file manager, or says in the notice why not.
  void RevealEnvDir(const std::string& dir);
  // Starts a background wait for a captcha outcome that DeliverCaptcha receives; a wait still
  // running is ended and its outcome will be dropped.
  void WaitForCaptcha(std::function<Result<std::string>(const Context&)> wait);
  void StopCaptchaWait();
  void SolveCaptchaInBrowser();

  // The history's loads: the list (kept on screen until the answer), and the detail of
  // `task_id` (`keep`: the one on screen stays until the answer).
  void FetchHistory();
  void FetchDetail(int64_t task_id, bool keep);
  // Starts the account's read; `hold_from` set: its busy look lasts 400 ms from then.
  void StartAccountRead(ModelFn then, std::optional<std::chrono::system_clock::time_point> hold_from);
  int refreshParts_ = 0;  // parts of the refresh in flight

  std::shared_ptr<LanguageSave> langSave_ = std::make_shared<LanguageSave>();
  std::shared_ptr<Dispatcher> disp_;
  TaskRunner& tasks_;
  std::function<void()> invalidate_;
  const Clock& clock_;
  Sleeper& sleeper_;
  platform::Desktop& desktop_;
};

}  // namespace qb::workbench
