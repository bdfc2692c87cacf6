#include "quillbridge/headless.h"

#include <array>
#include <memory>
#include <optional>
#include <string>

#include "config/config.h"
#include "datadir/datadir.h"
#include "i18n/i18n.h"
#include "logging/log_file.h"
#include "logging/logger.h"
#include "quillbridge/build_info.h"
#include "quillbridge/console.h"
#include "quillbridge/crash.h"
#include "quillbridge/lock.h"
#include "quillbridge/test_hooks.h"
#include "securestore/system_key_store.h"
#include "securestore/vault.h"
#include "storage/store.h"

namespace qb::quillbridge {

namespace {

constexpr int kFailed = 1;

// The steps of one headless start, each a method that gives false after printing what its
// failure shows. Members are what the steps acquired; the destructor releases them.
class HeadlessRun {
 public:
  HeadlessRun(const CliOptions& options, CrashCatcher& catcher) : options_(options), catcher_(catcher) {}
  ~HeadlessRun();
  HeadlessRun(const HeadlessRun&) = delete;
  HeadlessRun& operator=(const HeadlessRun&) = delete;

  int Execute();

 private:
  bool ResolveDataDir();
  bool TakeLock();
  bool OpenFirstLog();
  bool LoadConfig();
  bool ReopenLog();
  bool LoadLanguage();
  bool ResetVault();
  bool OpenVault();
  bool OpenStore();
  bool SyncUnavailable();

  // A later failure: the ERROR record, then the optional user-facing line, then the hint.
  bool FailLogged(std::string_view message, const Error& error, std::optional<std::string> line = std::nullopt);

  struct Step {
    const char* name;
    bool (HeadlessRun::*run)();
  };
  static constexpr std::array<Step, 10> kSteps = {{
      {"datadir", &HeadlessRun::ResolveDataDir},
      {"lock", &HeadlessRun::TakeLock},
      {"log", &HeadlessRun::OpenFirstLog},
      {"config", &HeadlessRun::LoadConfig},
      {"relog", &HeadlessRun::ReopenLog},
      {"i18n", &HeadlessRun::LoadLanguage},
      {"vault-reset", &HeadlessRun::ResetVault},
      {"vault", &HeadlessRun::OpenVault},
      {"store", &HeadlessRun::OpenStore},
      {"sync", &HeadlessRun::SyncUnavailable},
  }};

  const CliOptions& options_;
  CrashCatcher& catcher_;
  std::string data_dir_;
  std::unique_ptr<InstanceLock> lock_;
  std::optional<logging::OpenedLog> first_log_;
  config::Config config_;
  std::optional<logging::OpenedLog> log_;
  std::unique_ptr<securestore::KeyStore> key_store_;
  std::optional<securestore::Vault> vault_;
  std::unique_ptr<storage::Store> store_;
};

HeadlessRun::~HeadlessRun() {
  if (store_) {
    if (auto closed = store_->Close(); !closed) logging::Warn("local store close failed", {{"error", closed.error()}});
    store_.reset();
  }
  vault_.reset();
  key_store_.reset();
  if (log_) log_->close();
  if (first_log_) first_log_->close();
  if (lock_) lock_->Release();
}

int HeadlessRun::Execute() {
  QB_ENTRY_STEP("start");
  for (const Step& step : kSteps) {
    if (!(this->*step.run)()) return kFailed;
    QB_ENTRY_STEP(step.name);
  }
  return 0;
}

bool HeadlessRun::FailLogged(std::string_view message, const Error& error, std::optional<std::string> line) {
  logging::Error(message, {{"error", error}});
  if (line) PrintError(*line);
  PrintLogHint(data_dir_);
  return false;
}

bool HeadlessRun::ResolveDataDir() {
  auto dir = datadir::Resolve(options_.dataDir);
  if (!dir) {
    PrintError(dir.error().Text());
    return false;
  }
  data_dir_ = std::move(*dir);
  catcher_.SetDataDir(data_dir_);
  return true;
}

bool HeadlessRun::TakeLock() {
  auto lock = AcquireLock(data_dir_);
  if (!lock) {
    // Only the built-in Chinese pack is loaded at this point.
    PrintError(lock.error().Is(ErrAnotherInstance()) ? i18n::T("error.lock") : lock.error().Text());
    return false;
  }
  lock_ = std::move(*lock);
  return true;
}

bool HeadlessRun::OpenFirstLog() {
  auto log = logging::Open(data_dir_, "info", 10);
  if (!log) {
    PrintError(log.error().Text());
    return false;
  }
  first_log_ = std::move(*log);
  return true;
}

bool HeadlessRun::LoadConfig() {
  // Without the settings stored in the database, and without writing an override file.
  auto cfg = config::Load("", data_dir_, {}, nullptr, BuildClientID(), BuildClientSecret());
  if (!cfg) return FailLogged("config load failed", cfg.error());
  config_ = std::move(*cfg);
  return true;
}

bool HeadlessRun::ReopenLog() {
  first_log_->close();
  first_log_.reset();
  auto log = logging::Open(data_dir_, config_.Log.Level, static_cast<int>(config_.Log.MaxFiles));
  if (!log) {
    PrintError(log.error().Text());
    return false;
  }
  log_ = std::move(*log);
  return true;
}

bool HeadlessRun::LoadLanguage() {
  if (auto loaded = i18n::Load(data_dir_, config_.UI.Language); !loaded) {
    return FailLogged("language pack load failed", loaded.error(), loaded.error().Text());
  }
  catcher_.RefreshNotice();
  return true;
}

bool HeadlessRun::ResetVault() {
  if (!options_.resetVault) return true;
  logging::Warn("vault reset requested via --reset-vault");
  if (auto reset = securestore::ResetMasterKey(data_dir_); !reset) {
    return FailLogged("vault reset failed", reset.error(), reset.error().Text());
  }
  return true;
}

bool HeadlessRun::OpenVault() {
  key_store_ = securestore::NewSystemKeyStore();
  auto vault = securestore::Open(data_dir_, *key_store_);
  if (!vault) {
    std::optional<std::string> line;
    if (vault.error().Is(securestore::ErrMasterKeyUnavailable())) {
      line = i18n::T("error.vaultUnavailable", {{"path", securestore::MasterKeyPath(data_dir_)}});
    }
    return FailLogged("vault initialize failed", vault.error(), line);
  }
  vault_ = std::move(*vault);
  return true;
}

bool HeadlessRun::OpenStore() {
  auto store = storage::Open(data_dir_, config_.Storage.DBFilename, config_.Storage.BusyTimeoutMS);
  if (!store) return FailLogged("local store initialize failed", store.error());
  store_ = std::move(*store);
  return true;
}

// The sync itself (sign-in, source, cloud client, engine) is not part of this build: the run
// ends as a failure rather than reporting a sync that did not happen.
bool HeadlessRun::SyncUnavailable() {
  return FailLogged("headless sync not available in this build", Error("sync engine not built"));
}

}  // namespace

int Run(const CliOptions& options) {
  CrashCatcher catcher;
  try {
    HeadlessRun run(options, catcher);
    return run.Execute();
  } catch (...) {
    // `run` is gone by now: its releases ran while the fault unwound.
    return catcher.Report(CurrentExceptionText());
  }
}

}  // namespace qb::quillbridge
