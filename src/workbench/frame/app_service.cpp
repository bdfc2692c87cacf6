/*
 * Connects the window's abstract interface to the concrete application service. WrapService builds
 * the adapter and returns it as the interface; from then on each call goes straight to the wrapped
 * service and its result comes back unchanged. The adapter keeps no state but a reference, so
 * calls run on the caller's thread and take as long as the service takes.
 */
#include "workbench/frame/app_service.h"

#include "appsvc/service.h"

namespace qb::workbench {
namespace {

// Being in the unnamed namespace, it can be created only through WrapService. A pure virtual
// method added to AppService needs a forward here too, or the class becomes abstract and
// make_unique no longer compiles.
class ServiceAdapter final : public AppService {
 public:
  explicit ServiceAdapter(appsvc::Service& svc) : svc_(svc) {}
  void SetNotifier(std::function<void()> notifier) override { svc_.SetNotifier(std::move(notifier)); }
  appsvc::State Snapshot() const override { return svc_.Snapshot(); }
  bool HasSession() const override { return svc_.HasSession(); }
  void SetNotice(std::string text, bool is_error) override { svc_.SetNotice(std::move(text), is_error); }
  // Forwarded as a Sentence, not turned into text here, so that the wording can still follow a
  // language switch.
  void SetNotice(appsvc::Sentence say, bool is_error) override { svc_.SetNotice(std::move(say), is_error); }
  void ClearNotice() override { svc_.ClearNotice(); }
  std::string LogDir() const override { return svc_.LogDir(); }
  void RefreshEnvironment(const Context& ctx) override { svc_.RefreshEnvironment(ctx); }
  void RefreshAccount(const Context& ctx) override { svc_.RefreshAccount(ctx); }
  Result<std::shared_ptr<const appsvc::LibraryView>> Scan(const Context& ctx) override { return svc_.Scan(ctx); }
  Result<> SaveLanguage(std::string_view code) override { return svc_.SaveLanguage(code); }
  Result<> LocalizeDefaultFolder() override { return svc_.LocalizeDefaultFolder(); }

  // The views are passed on without a copy, so the buffers behind them must stay valid until the
  // call returns.
  Result<> Login(const Context& ctx, std::string_view username, std::string_view password,
                 std::string_view captcha_result) override {
    return svc_.Login(ctx, username, password, captcha_result);
  }
  Result<> Logout() override { return svc_.Logout(); }
  bool CaptchaEnabled() const override { return svc_.CaptchaEnabled(); }
  Result<captcha::Session> BeginCaptcha() override { return svc_.BeginCaptcha(); }
  Result<std::string> SolveCaptcha(const Context& ctx, const captcha::Opener& opener) override {
    return svc_.SolveCaptcha(ctx, opener);
  }
  void Cancel() override { svc_.Cancel(); }

  void Pause() override { svc_.Pause(); }
  // `keys` is taken by value and moved on, which spares a second copy of the list.
  Result<> RetryFailed(int64_t task_id, std::vector<std::string> keys, bool all) override {
    return svc_.RetryFailed(task_id, std::move(keys), all);
  }
  Result<std::vector<appsvc::TaskView>> History(int limit) override { return svc_.History(limit); }
  Result<appsvc::TaskDetail> TaskDetail(int64_t task_id) override { return svc_.TaskDetail(task_id); }
  std::shared_ptr<const config::Config> Config() const override { return svc_.Config(); }
  std::string ZoteroDir() const override { return svc_.ZoteroDir(); }
  std::string SourceName() const override { return svc_.SourceName(); }
  Result<> SaveSettings(const std::map<std::string, std::string>& values) override { return svc_.SaveSettings(values); }
  Result<std::string> ExportDiagnostics() override { return svc_.ExportDiagnostics(); }
  // --- choosing what to sync ---
  Result<appsvc::WorkspaceList> ListWorkspaces(const Context& ctx) override { return svc_.ListWorkspaces(ctx); }
  Result<> SwitchWorkspace(const Context& ctx, int64_t workspace_id, std::string_view name) override {
    return svc_.SwitchWorkspace(ctx, workspace_id, name);
  }
  Result<std::vector<appsvc::FolderView>> ListCloudFolders(const Context& ctx) override { return svc_.ListCloudFolders(ctx); }
  Result<int64_t> CreateCloudFolder(const Context& ctx, std::string_view name, int64_t parent_id) override {
    return svc_.CreateCloudFolder(ctx, name, parent_id);
  }
  int64_t SavedTargetFolder() const override { return svc_.SavedTargetFolder(); }
  Result<> SaveTargetFolder(int64_t folder_id) override { return svc_.SaveTargetFolder(folder_id); }
  // There is no hop to another thread here; a wait inside the service blocks whoever calls.
  Result<> StartSync(appsvc::SyncOptions options) override { return svc_.StartSync(std::move(options)); }
  Result<> Resume() override { return svc_.Resume(); }
  // Destroying the adapter does not call this, so the window has to do it explicitly.
  bool Shutdown() override { return svc_.Shutdown(); }

 private:
  // Not owned: destroying the adapter leaves the service alone, and no call may be made through it
  // once the service is gone.
  appsvc::Service& svc_;
};

}  // namespace

std::unique_ptr<AppService> WrapService(appsvc::Service& svc) { return std::make_unique<ServiceAdapter>(svc); }

}  // namespace qb::workbench
