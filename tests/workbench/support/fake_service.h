// A stand-in for the application service: a published state the test sets, and operations
// that record their calls and answer what the test says.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "appsvc/workspace_figures.h"
#include "workbench/frame/app_service.h"

namespace qb::workbench::testing {

// Operations write down or count their call first and then give the answer the test has set, so a
// failure leaves its trace too. The published state is changed by sign-in, sign-out, a workspace
// switch and the notice setters, and Snapshot hands out copies of it. One mutex guards the state
// and most of the records, while the during_ and on_shutdown hooks run before it is taken. Errors
// and answers stay in force until the test replaces them.
class FakeService final : public AppService {
 public:
  // The notifier is only kept for HasNotifier to report on; no operation here calls it, so a
  // change of state announces itself to nobody.
  void SetNotifier(std::function<void()> notifier) override {
    std::lock_guard lock(mu_);
    notifier_ = std::move(notifier);
  }
  appsvc::State Snapshot() const override {
    std::lock_guard lock(mu_);
    // The kept sentence is called below with mu_ held, and the mutex is not recursive, so a
    // sentence must not call back into this service.
    appsvc::State copy = state;
    // A notice set as a sentence is said in the language of this moment, unless the test has
    // put another text in its place since.
    if (notice_ && state.Notice == notice_said_) copy.Notice = notice_();
    return copy;
  }
  bool HasSession() const override { return has_session; }
  void SetNotice(std::string text, bool is_error) override {
    std::lock_guard lock(mu_);
    state.Notice = std::move(text);
    state.NoticeErr = is_error;
    // Without this, a plain text equal to what the old sentence said would pass Snapshot's
    // comparison and be said anew in another language.
    notice_ = nullptr;
  }
  void SetNotice(appsvc::Sentence say, bool is_error) override {
    std::lock_guard lock(mu_);
    // The text is stored twice so that Snapshot can tell whether the notice is still this one. Set
    // in Chinese and read after a switch to English, both strings still hold the Chinese text,
    // they match, and the copy gets the English. Once Login writes its error into state.Notice
    // they differ, and the error stands as written. An empty sentence gives an empty notice.
    state.Notice = notice_said_ = say ? say() : std::string();
    state.NoticeErr = is_error;
    notice_ = std::move(say);
  }
  // Going through the plain-text setter drops a kept sentence as well, so the old notice cannot
  // come back.
  void ClearNotice() override { SetNotice("", false); }
  std::string LogDir() const override { return "/data/logs"; }
  void RefreshEnvironment(const Context&) override {
    std::lock_guard lock(mu_);
    ++env_checks;
  }
  void RefreshAccount(const Context&) override {
    // The hook runs before the lock, so it may call this service without a deadlock. It still sees
    // the old count, as the refresh is counted after it returns.
    if (during_refresh) during_refresh();
    std::lock_guard lock(mu_);
    ++refreshes;
  }
  Result<std::shared_ptr<const appsvc::LibraryView>> Scan(const Context&) override {
    if (during_scan) during_scan();
    std::lock_guard lock(mu_);
    ++scans;
    if (scan_error) return Fail(*scan_error);
    auto view = std::make_shared<appsvc::LibraryView>();
    // The running number tells one scan's view from another's. Failed scans count too: after one
    // failure, the first view that succeeds has 2 items.
    view->TotalItems = scans;
    return std::shared_ptr<const appsvc::LibraryView>(view);
  }
  Result<> SaveLanguage(std::string_view code) override {
    std::lock_guard lock(mu_);
    saved_languages.emplace_back(code);
    return {};
  }
  Result<> LocalizeDefaultFolder() override {
    std::lock_guard lock(mu_);
    ++localized;
    return {};
  }
  // ---- Sign-in, sign-out, the captcha and stopping a run.
  Result<> Login(const Context&, std::string_view username, std::string_view password,
                 std::string_view captcha_result) override {
    std::lock_guard lock(mu_);
    logins.push_back({std::string(username), std::string(password), std::string(captcha_result)});
    if (login_error) {
      // A refusal publishes its text as the notice besides returning it, and leaves Phase and
      // Username as they were.
      state.Notice = login_error->Text();
      state.NoticeErr = true;
      return Fail(*login_error);
    }
    // Only the published state moves to signed in; has_session stays what the test made it, here
    // and in Logout.
    state.Phase = "ready";
    state.Username = std::string(username);
    state.Notice.clear();
    return {};
  }
  Result<> Logout() override {
    if (during_logout) during_logout();
    std::lock_guard lock(mu_);
    ++logouts;
    state.Phase = "login";
    state.Cloud = {};
    state.Notice = "已退出登录，本地同步记录已保留。";
    state.NoticeErr = false;
    return {};
  }
  bool CaptchaEnabled() const override { return captcha_enabled; }
  Result<captcha::Session> BeginCaptcha() override {
    // Counted even when begin_captcha is unset and the answer is an error, so a test can see that
    // a page tried to begin just once.
    ++captcha_begins;
    if (begin_captcha) return begin_captcha();
    return Fail(captcha::ErrNotConfigured());
  }
  // Opens the page `solve_url` with the opener, then answers `solve` (the solved result by
  // default), or the context's error when it ended first.
  Result<std::string> SolveCaptcha(const Context& ctx, const captcha::Opener& opener) override {
    ++captcha_solves;
    // The opener comes before the context is looked at, so a wait cancelled before it ran still
    // opens the page and counts as a solve. It then ends with the context's error, and solve is
    // not called.
    if (auto opened = opener(solve_url); !opened) return Fail(Errorf("captcha: open browser failed: %w", opened.error()));
    if (auto err = ctx.Err()) return Fail(*err);
    if (solve) return solve(ctx);
    return std::string("solved-in-browser");
  }
  void Cancel() override { ++cancels; }

  // ---- The run page, the history and the settings.
  void Pause() override {
    std::lock_guard lock(mu_);
    ++pauses;
  }
  Result<> RetryFailed(int64_t task_id, std::vector<std::string> keys, bool all) override {
    std::lock_guard lock(mu_);
    retries.push_back({task_id, std::move(keys), all});
    if (retry_error) return Fail(*retry_error);
    return {};
  }
  // The argument is ignored: the whole of history comes back, whatever number is asked for.
  Result<std::vector<appsvc::TaskView>> History(int) override {
    std::lock_guard lock(mu_);
    ++history_loads;
    if (history_error) return Fail(*history_error);
    return history;
  }
  Result<appsvc::TaskDetail> TaskDetail(int64_t task_id) override {
    std::lock_guard lock(mu_);
    ++detail_loads;
    // A lookup with find leaves details unchanged for an unknown id, where indexing would add an
    // empty entry and answer with it.
    auto it = details.find(task_id);
    if (it == details.end()) return Fail(Error("任务不存在"));
    return it->second;
  }
  std::shared_ptr<const config::Config> Config() const override {
    std::lock_guard lock(mu_);
    return config;
  }
  std::string ZoteroDir() const override { return zotero_dir; }
  std::string SourceName() const override { return "Zotero"; }
  Result<> SaveSettings(const std::map<std::string, std::string>& values) override {
    std::lock_guard lock(mu_);
    saved_settings.push_back(values);
    if (save_error) return Fail(*save_error);
    return {};
  }
  Result<std::string> ExportDiagnostics() override {
    std::lock_guard lock(mu_);
    ++exports;
    if (export_error) return Fail(*export_error);
    return export_path;
  }

  // ---- Choosing what to sync.
  Result<appsvc::WorkspaceList> ListWorkspaces(const Context&) override {
    std::lock_guard lock(mu_);
    ++workspace_loads;
    // The answer field holds either a value or an error, so a failed load is set in the same place
    // as a list.
    return workspaces_answer;
  }
  Result<> SwitchWorkspace(const Context&, int64_t workspace_id, std::string_view name) override {
    std::lock_guard lock(mu_);
    switches.emplace_back(workspace_id, std::string(name));
    if (switch_error) return Fail(*switch_error);
    // Reached only when no switch_error is set, so a refused switch is recorded while state.Cloud
    // keeps the former workspace.
    appsvc::ShowWorkspace(state.Cloud, workspace_id, name);
    return {};
  }
  Result<std::vector<appsvc::FolderView>> ListCloudFolders(const Context&) override {
    std::lock_guard lock(mu_);
    ++folder_loads;
    return folders_answer;
  }
  Result<int64_t> CreateCloudFolder(const Context&, std::string_view name, int64_t parent_id) override {
    std::lock_guard lock(mu_);
    created.emplace_back(std::string(name), parent_id);
    return create_answer;
  }
  int64_t SavedTargetFolder() const override {
    std::lock_guard lock(mu_);
    return saved_target;
  }
  Result<> SaveTargetFolder(int64_t folder_id) override {
    std::lock_guard lock(mu_);
    saved_target = folder_id;
    // saved_target has the latest choice and saved_targets the sequence, so saving folder 7 twice
    // shows as two entries though the target reads the same.
    saved_targets.push_back(folder_id);
    return {};
  }
  Result<> StartSync(appsvc::SyncOptions options) override {
    std::lock_guard lock(mu_);
    started.push_back(std::move(options));
    if (start_error) return Fail(*start_error);
    return {};
  }
  Result<> Resume() override {
    std::lock_guard lock(mu_);
    ++resumes;
    if (resume_error) return Fail(*resume_error);
    return {};
  }

  bool Shutdown() override {
    // The hook runs unlocked, so it can look at the service while the shutdown is under way;
    // shutdowns goes up only after it returns.
    if (on_shutdown) on_shutdown();
    std::lock_guard lock(mu_);
    ++shutdowns;
    return shutdown_ends;
  }

  bool HasNotifier() const {
    std::lock_guard lock(mu_);
    return static_cast<bool>(notifier_);
  }

  // What the test sets and reads (under the test's own ordering).
  appsvc::State state;
  bool has_session = false;
  std::optional<Error> scan_error;
  std::function<void()> during_refresh;  // runs inside RefreshAccount (time passing, say)
  std::function<void()> during_scan;     // runs inside Scan
  std::function<void()> during_logout;   // runs inside Logout (waiting for a run, say)
  std::function<void()> on_shutdown;     // runs inside Shutdown
  int shutdowns = 0;
  bool shutdown_ends = true;  // what Shutdown answers
  int refreshes = 0, env_checks = 0, scans = 0, localized = 0;  // refreshes: of the account
  std::vector<std::string> saved_languages;
  // Choosing what to sync: the answers, and the calls made.
  Result<appsvc::WorkspaceList> workspaces_answer = appsvc::WorkspaceList{};
  std::optional<Error> switch_error;
  Result<std::vector<appsvc::FolderView>> folders_answer = std::vector<appsvc::FolderView>{};
  Result<int64_t> create_answer = int64_t{0};
  int64_t saved_target = 0;
  std::optional<Error> start_error, resume_error;
  int workspace_loads = 0, folder_loads = 0, resumes = 0;
  std::vector<std::pair<int64_t, std::string>> switches;
  std::vector<std::pair<std::string, int64_t>> created;
  std::vector<int64_t> saved_targets;
  std::vector<appsvc::SyncOptions> started;

  struct LoginCall {
    std::string username, password, captcha;
    // Comparing whole calls lets a test check the account, the password and the captcha result in
    // one expectation.
    friend bool operator==(const LoginCall&, const LoginCall&) = default;
  };
  std::vector<LoginCall> logins;
  std::optional<Error> login_error;
  int logouts = 0, cancels = 0, captcha_begins = 0, captcha_solves = 0;
  bool captcha_enabled = false;
  std::function<Result<captcha::Session>()> begin_captcha;
  std::string solve_url = "http://127.0.0.1:9/?t=0123456789abcdef0123456789abcdef";
  // Gets the wait's context, so a test can make the outcome depend on a cancellation; when unset,
  // the wait succeeds with a fixed result.
  std::function<Result<std::string>(const Context&)> solve;

  struct RetryCall {
    int64_t task_id;
    std::vector<std::string> keys;
    bool all;
    friend bool operator==(const RetryCall&, const RetryCall&) = default;
  };
  int pauses = 0, history_loads = 0, detail_loads = 0, exports = 0;
  std::vector<RetryCall> retries;
  std::optional<Error> retry_error, history_error, save_error, export_error;
  std::vector<appsvc::TaskView> history;
  std::map<int64_t, appsvc::TaskDetail> details;
  // The built-in defaults, without the environment's or any stored settings.
  std::shared_ptr<const config::Config> config = std::make_shared<const config::Config>(
      config::Load("", "", [](const char*) { return std::string(); }, nullptr, "", "").value_or(config::Config{}));
  std::string zotero_dir = "/home/researcher/Zotero";
  std::vector<std::map<std::string, std::string>> saved_settings;
  std::string export_path = "/data/diagnostics/diagnostics-20260314-101500.zip";

 private:
  // Mutable because const readers such as Snapshot and Config lock it too.
  mutable std::mutex mu_;
  std::function<void()> notifier_;
  appsvc::Sentence notice_;   // the notice set as a sentence, if it was
  std::string notice_said_;   // what it said when it was set
};

}  // namespace qb::workbench::testing
