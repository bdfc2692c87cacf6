// What the window asks of the application service. Pages and the frame talk to this interface;
// the program hands it the real service, tests a fake. Pages that need more of the service add
// the operations here and in the adapter.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "appsvc/sentence.h"
#include "appsvc/state.h"
#include "base/context.h"
#include "base/error.h"
#include "captcha/captcha.h"
#include "config/config.h"

namespace qb::appsvc {
class Service;
}

namespace qb::workbench {

class AppService {
 public:
  virtual ~AppService() = default;
  // The window's repaint request; an empty one removes it.
  virtual void SetNotifier(std::function<void()> notifier) = 0;
  virtual appsvc::State Snapshot() const = 0;
  virtual bool HasSession() const = 0;
  // The banner: a text as it stands, or a sentence said in the language current when the
  // state is read (it follows a language switch).
  virtual void SetNotice(std::string text, bool is_error) = 0;
  virtual void SetNotice(appsvc::Sentence say, bool is_error) = 0;
  virtual void ClearNotice() = 0;
  virtual std::string LogDir() const = 0;
  // Re-reads the library environment; never waits for the cloud (never fails; problems land
  // in the state).
  virtual void RefreshEnvironment(const Context& ctx) = 0;
  // Re-reads the cloud account of the selected workspace (never fails; problems land in the
  // state).
  virtual void RefreshAccount(const Context& ctx) = 0;
  virtual Result<std::shared_ptr<const appsvc::LibraryView>> Scan(const Context& ctx) = 0;
  virtual Result<> SaveLanguage(std::string_view code) = 0;
  virtual Result<> LocalizeDefaultFolder() = 0;

  // ---- Sign-in, sign-out, the captcha and stopping a run (the sign-in page and the shell).
  virtual Result<> Login(const Context& ctx, std::string_view username, std::string_view password,
                         std::string_view captcha_result) = 0;
  virtual Result<> Logout() = 0;
  virtual bool CaptchaEnabled() const = 0;
  virtual Result<captcha::Session> BeginCaptcha() = 0;
  virtual Result<std::string> SolveCaptcha(const Context& ctx, const captcha::Opener& opener) = 0;
  virtual void Cancel() = 0;

  // ---- The run page, the history and the settings.
  virtual void Pause() = 0;
  virtual Result<> RetryFailed(int64_t task_id, std::vector<std::string> keys, bool all) = 0;
  virtual Result<std::vector<appsvc::TaskView>> History(int limit) = 0;
  virtual Result<appsvc::TaskDetail> TaskDetail(int64_t task_id) = 0;
  virtual std::shared_ptr<const config::Config> Config() const = 0;
  virtual std::string ZoteroDir() const = 0;
  virtual std::string SourceName() const = 0;
  virtual Result<> SaveSettings(const std::map<std::string, std::string>& values) = 0;
  virtual Result<std::string> ExportDiagnostics() = 0;
  // --- choosing what to sync: workspaces, cloud folders, the target folder, starting a run ---
  virtual Result<appsvc::WorkspaceList> ListWorkspaces(const Context& ctx) = 0;
  virtual Result<> SwitchWorkspace(const Context& ctx, int64_t workspace_id, std::string_view name) = 0;
  virtual Result<std::vector<appsvc::FolderView>> ListCloudFolders(const Context& ctx) = 0;
  virtual Result<int64_t> CreateCloudFolder(const Context& ctx, std::string_view name, int64_t parent_id) = 0;
  virtual int64_t SavedTargetFolder() const = 0;
  virtual Result<> SaveTargetFolder(int64_t folder_id) = 0;
  // Start the service's run task; they may wait (for the previous run's thread, a sign-out,
  // the store), so the window calls them on its background tasks.
  virtual Result<> StartSync(appsvc::SyncOptions options) = 0;
  virtual Result<> Resume() = 0;
  // The window is closing: ends what the service runs within its bound (idempotent); true
  // when everything ended.
  virtual bool Shutdown() = 0;
};

// The window's view of the real service; `svc` must outlive it.
std::unique_ptr<AppService> WrapService(appsvc::Service& svc);

}  // namespace qb::workbench
