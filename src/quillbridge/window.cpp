#include "quillbridge/window.h"

#include <cstdlib>
#include <optional>

#include "appsvc/friendly_error.h"
#include "appsvc/service.h"
#include "appsvc/settings_source.h"
#include "base/clock.h"
#include "base/files.h"
#include "config/config.h"
#include "datadir/datadir.h"
#include "i18n/i18n.h"
#include "logging/log_file.h"
#include "logging/logger.h"
#include "quillbridge/build_info.h"
#include "quillbridge/console.h"
#include "quillbridge/crash.h"
#include "quillbridge/lock.h"
#include "quillbridge/lock_refusal.h"
#include "quillbridge/start_cleanup.h"
#include "quillbridge/test_hooks.h"
#include "securestore/system_key_store.h"
#include "securestore/vault.h"
#include "storage/store.h"
#include "workbench/frame/run.h"

namespace qb::quillbridge {
namespace {

constexpr int kFailed = 1;

class WorkbenchHost final : public WindowHost {
 public:
  workbench::FatalOutcome ShowFatal(const std::string& title, const std::string& message, const std::string& logs_dir) override {
    return workbench::RunFatal(title, message, logs_dir);
  }
  Result<> RunMain(appsvc::Service& svc, std::string_view version) override { return workbench::Run(svc, version); }
};

// The steps of one windowed start, each a method that gives false after showing its failure.
// Members are what the steps acquired; the destructor releases them in reverse order.
class GuiRun {
 public:
  GuiRun(const CliOptions& options, CrashCatcher& catcher, WindowHost& host, const GuiDeps& deps)
      : options_(options), catcher_(catcher), host_(host), deps_(deps) {}
  ~GuiRun();
  GuiRun(const GuiRun&) = delete;
  GuiRun& operator=(const GuiRun&) = delete;

  int Execute();
  // The logs folder once the first log is open, else "".
  std::string LogsDir() const { return logs_shown_ ? JoinPath(data_dir_, "logs") : std::string(); }

 private:
  bool ResolveDataDir();
  bool TakeLock();
  bool OpenFirstLog();
  bool ResetVault();
  bool OpenVault();
  bool WriteConfigFile();
  bool LoadConfig();
  bool OpenStore();
  bool LoadStoredSettings();
  bool ReopenLog();
  bool RemoveLeftSnapshots();
  bool LoadLanguage();
  bool BuildService();
  bool LocalizeFolderName();
  int RunWindow();
  // Ends the process at once with `status`, without waiting for the service any longer.
  void EndLeavingTheService(int status);

  // A failed step: logged when the log is open, then the start-failure window. The heading
  // names the step and is not translated.
  bool Fatal(const char* heading, const std::string& detail, const std::optional<Error>& cause = std::nullopt);

  struct Step {
    const char* name;
    bool (GuiRun::*run)();
  };

  const CliOptions& options_;
  CrashCatcher& catcher_;
  WindowHost& host_;
  const GuiDeps& deps_;
  std::string data_dir_;
  bool logs_shown_ = false;
  std::unique_ptr<InstanceLock> lock_;
  std::optional<logging::OpenedLog> first_log_;
  std::unique_ptr<securestore::KeyStore> key_store_;
  std::optional<securestore::KeyReplacement> replaced_key_;  // by the vault reset
  std::optional<securestore::Vault> vault_;
  config::Config config_;
  std::unique_ptr<storage::Store> store_;
  std::optional<logging::OpenedLog> log_;
  std::unique_ptr<appsvc::Service> svc_;
};

GuiRun::~GuiRun() {
  if (svc_) {
    if (svc_->Shutdown()) {
      svc_.reset();
    } else {
      // A thread of the service outlived the bound (only while a fault unwinds here): it still
      // uses the service and the store, which are left to the process's end.
      (void)svc_.release();
      (void)store_.release();
    }
  }
  if (log_) log_->close();
  if (store_) {
    if (auto closed = store_->Close(); !closed) logging::Warn("local store close failed", {{"error", closed.error()}});
    store_.reset();
  }
  vault_.reset();
  key_store_.reset();
  if (first_log_) first_log_->close();
  if (lock_) lock_->Release();
}

int GuiRun::Execute() {
  static constexpr Step kSteps[] = {
      {"datadir", &GuiRun::ResolveDataDir},    {"lock", &GuiRun::TakeLock},
      {"log", &GuiRun::OpenFirstLog},          {"vault-reset", &GuiRun::ResetVault},
      {"vault", &GuiRun::OpenVault},           {"config-file", &GuiRun::WriteConfigFile},
      {"config", &GuiRun::LoadConfig},         {"store", &GuiRun::OpenStore},
      {"settings", &GuiRun::LoadStoredSettings}, {"relog", &GuiRun::ReopenLog},
      {"snapshot-cleanup", &GuiRun::RemoveLeftSnapshots},
      {"i18n", &GuiRun::LoadLanguage},         {"service", &GuiRun::BuildService},
      {"folder-name", &GuiRun::LocalizeFolderName},
  };
  QB_ENTRY_STEP("start");
  for (const Step& step : kSteps) {
    if (!(this->*step.run)()) return kFailed;
    QB_ENTRY_STEP(step.name);
  }
  return RunWindow();
}

bool GuiRun::Fatal(const char* heading, const std::string& detail, const std::optional<Error>& cause) {
  if (cause && (first_log_ || log_)) logging::Error("startup failed", {{"step", heading}, {"error", *cause}});
  host_.ShowFatal(heading, detail, LogsDir());
  return false;
}

bool GuiRun::ResolveDataDir() {
  auto dir = datadir::Resolve(options_.dataDir);
  if (!dir) return Fatal("无法确定数据目录", dir.error().Text());
  data_dir_ = std::move(*dir);
  catcher_.SetDataDir(data_dir_);
  return true;
}

bool GuiRun::TakeLock() {
  auto lock = AcquireLock(data_dir_);
  // From this step on the window names the logs folder.
  logs_shown_ = true;
  if (!lock) return Fatal("应用已在运行", LockRefusal(lock.error(), data_dir_));
  lock_ = std::move(*lock);
  return true;
}

bool GuiRun::OpenFirstLog() {
  auto log = logging::Open(data_dir_, "info", 10);
  if (!log) {
    logs_shown_ = false;
    Fatal("日志初始化失败", log.error().Text());
    logs_shown_ = true;
    return false;
  }
  first_log_ = std::move(*log);
  return true;
}

bool GuiRun::ResetVault() {
  if (!options_.resetVault) return true;
  key_store_ = deps_.key_store ? deps_.key_store() : securestore::NewSystemKeyStore();
  auto reset = quillbridge::ResetVault(data_dir_, *key_store_, Clock::System().Now());
  if (!reset) return Fatal("重置本地凭据失败", VaultResetFailureLine(reset.error()), reset.error());
  replaced_key_ = *reset;
  return true;
}

bool GuiRun::OpenVault() {
  if (!key_store_) key_store_ = deps_.key_store ? deps_.key_store() : securestore::NewSystemKeyStore();
  auto vault = securestore::Open(data_dir_, *key_store_);
  if (!vault) {
    // A file of the vault that cannot be read or holds no key is named, with what to do about
    // it: the user's key file (vault.key is then not what is wrong) or vault.key itself.
    return Fatal("本地保险库无法解锁",
                 appsvc::VaultFileSentence(vault.error())
                     .value_or(i18n::T("error.vaultUnavailable", {{"path", JoinPath(data_dir_, "vault.key")}})),
                 vault.error());
  }
  vault_ = std::move(*vault);
  return true;
}

bool GuiRun::WriteConfigFile() {
  if (auto written = config::EnsureAppFile(data_dir_); !written) return Fatal("配置文件写入失败", written.error().Text(), written.error());
  return true;
}

bool GuiRun::LoadConfig() {
  auto cfg = config::Load("", data_dir_, {}, nullptr, BuildClientID(), BuildClientSecret());
  if (!cfg) return Fatal("配置加载失败", cfg.error().Text(), cfg.error());
  config_ = std::move(*cfg);
  return true;
}

bool GuiRun::OpenStore() {
  auto store = storage::Open(data_dir_, config_.Storage.DBFilename, config_.Storage.BusyTimeoutMS);
  if (!store) return Fatal("本地数据库打开失败", store.error().Text(), store.error());
  store_ = std::move(*store);
  return true;
}

bool GuiRun::LoadStoredSettings() {
  appsvc::StoreSettings settings(*store_);
  std::vector<Error> ignored;
  auto cfg = config::Load("", data_dir_, {}, &settings, BuildClientID(), BuildClientSecret(), &ignored);
  if (!cfg) return Fatal("配置加载失败", cfg.error().Text(), cfg.error());
  // A bad stored setting or variable leaves the earlier value in force; the log names it.
  for (const Error& e : ignored) logging::Warn("configuration value ignored", {{"error", e}});
  config_ = std::move(*cfg);
  return true;
}

bool GuiRun::ReopenLog() {
  first_log_->close();
  first_log_.reset();
  auto log = logging::Open(data_dir_, config_.Log.Level, static_cast<int>(config_.Log.MaxFiles));
  if (!log) return Fatal("日志初始化失败", log.error().Text());
  log_ = std::move(*log);
  return true;
}

// The copies of the library that killed runs left; never a failure.
bool GuiRun::RemoveLeftSnapshots() {
  RemoveStaleSnapshots();
  return true;
}

// A language pack that cannot be loaded leaves the built-in texts: only logged.
bool GuiRun::LoadLanguage() {
  if (auto loaded = i18n::Load(data_dir_, config_.UI.Language); !loaded) {
    logging::Warn("language pack load failed", {{"error", loaded.error()}});
  }
  catcher_.RefreshNotice();
  return true;
}

bool GuiRun::BuildService() {
  appsvc::Environment env;
  if (deps_.shutdown_bound.count() > 0) env.shutdown_bound = deps_.shutdown_bound;
  svc_ = appsvc::New(data_dir_, config_, store_.get(), std::move(*vault_), logging::Default(), {}, std::move(env));
  vault_.reset();
  (void)svc_->Init();
  // The user signs in again either way; the banner says where the damaged key file went.
  if (replaced_key_) {
    svc_->SetNotice(appsvc::Sentence([aside = replaced_key_->kept_as, path = replaced_key_->replacement] {
                      return i18n::T("error.keyFileReplaced", {{"aside", aside}, {"path", path}});
                    }),
                    false);
  }
  return true;
}

bool GuiRun::LocalizeFolderName() {
  if (auto localized = svc_->LocalizeDefaultFolder(); !localized) {
    logging::Warn("localize default folder failed", {{"error", localized.error()}});
  }
  return true;
}

int GuiRun::RunWindow() {
  auto ran = host_.RunMain(*svc_, kAppVersion);
  int status = 0;
  if (!ran) {
    logging::Error("window closed with error", {{"error", ran.error()}});
    PrintError(ran.error().Text());
    status = kFailed;
  }
  // The window has shut the service down (a later call gives that answer at once). Closing the
  // window ends the process within the service's one bound, whatever is still stopping.
  if (!svc_->Shutdown()) EndLeavingTheService(status);
  return status;
}

// A run still stopping, or a library read that hangs, holds the store: it is not closed under
// it. The database stays whole as after a crash (its journal), and a task left "running" is
// marked interrupted at the next start. The logs are flushed and the lock released first.
void GuiRun::EndLeavingTheService(int status) {
  logging::Error("service did not end in time: the process ends without waiting for it");
  if (log_) log_->close();
  if (first_log_) first_log_->close();
  if (lock_) lock_->Release();
  if (!deps_.end_process) std::_Exit(status);
  deps_.end_process(status);
  svc_.reset();
}

}  // namespace

std::unique_ptr<WindowHost> NewWorkbenchHost() { return std::make_unique<WorkbenchHost>(); }

int RunGUI(const CliOptions& options, const GuiDeps& deps) {
  std::unique_ptr<WindowHost> own_host;
  WindowHost* host = deps.host;
  if (!host) {
    own_host = NewWorkbenchHost();
    host = own_host.get();
  }
  CrashCatcher catcher;
  std::string logs_dir;
  std::string crash_file;
  int status = 0;
  try {
    GuiRun run(options, catcher, *host, deps);
    try {
      return run.Execute();
    } catch (...) {
      logs_dir = run.LogsDir();
      throw;
    }
  } catch (...) {
    // The releases of `run` ran while the fault unwound; the crash log names it.
    status = catcher.Report(CurrentExceptionText(), &crash_file);
  }
  workbench::FatalOutcome shown = host->ShowFatal("程序异常退出", i18n::T("error.crash", {{"path", crash_file}}), logs_dir);
  return shown == workbench::FatalOutcome::kQuit ? kFailed : status;
}

}  // namespace qb::quillbridge
