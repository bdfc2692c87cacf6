#include "quillbridge/headless.h"

#include <array>
#include <memory>
#include <optional>
#include <string>

#include "appsvc/default_folder.h"
#include "appsvc/friendly_error.h"
#include "appsvc/interrupted.h"
#include "appsvc/run_texts.h"
#include "appsvc/wiring.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/files.h"
#include "base/timefmt.h"
#include "config/config.h"
#include "datadir/datadir.h"
#include "datasource/data_source.h"
#include "datasource/session.h"
#include "folioscribe/client.h"
#include "i18n/i18n.h"
#include "logging/log_file.h"
#include "logging/logger.h"
#include "mapping/type_table.h"
#include "quillbridge/build_info.h"
#include "quillbridge/console.h"
#include "quillbridge/console_listener.h"
#include "quillbridge/crash.h"
#include "quillbridge/lock.h"
#include "quillbridge/lock_refusal.h"
#include "quillbridge/sign_in.h"
#include "quillbridge/start_cleanup.h"
#include "quillbridge/test_hooks.h"
#include "quillbridge/user_facing_error.h"
#include "securestore/system_key_store.h"
#include "securestore/vault.h"
#include "storage/store.h"
#include "syncengine/engine.h"
#include "syncengine/retry.h"

namespace qb::quillbridge {

namespace {

constexpr int kFailed = 1;
constexpr std::string_view kSourceID = "zotero";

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
  bool LocalizeFolderName();
  bool ResetVault();
  bool OpenVault();
  bool OpenStore();
  bool MarkInterruptedTasks();
  bool CheckGateway();
  bool BuildTokenManager();
  bool SignIn();
  bool FindSource();
  bool RemoveStaleSnapshots();
  bool OpenSource();
  bool BuildCloudClient();
  bool ReadWorkspace();
  bool LoadTypeTable();
  bool BuildEngine();
  bool Sync();

  // A later failure: the ERROR record, then the optional user-facing line, then the hint.
  bool FailLogged(std::string_view message, const Error& error, std::optional<std::string> line = std::nullopt);

  struct Step {
    const char* name;
    bool (HeadlessRun::*run)();
  };
  static constexpr std::array<Step, 22> kSteps = {{
      {"datadir", &HeadlessRun::ResolveDataDir},
      {"lock", &HeadlessRun::TakeLock},
      {"log", &HeadlessRun::OpenFirstLog},
      {"config", &HeadlessRun::LoadConfig},
      {"relog", &HeadlessRun::ReopenLog},
      {"i18n", &HeadlessRun::LoadLanguage},
      {"folder-name", &HeadlessRun::LocalizeFolderName},
      {"vault-reset", &HeadlessRun::ResetVault},
      {"vault", &HeadlessRun::OpenVault},
      {"store", &HeadlessRun::OpenStore},
      {"interrupted", &HeadlessRun::MarkInterruptedTasks},
      {"gateway", &HeadlessRun::CheckGateway},
      {"token-manager", &HeadlessRun::BuildTokenManager},
      {"login", &HeadlessRun::SignIn},
      {"source", &HeadlessRun::FindSource},
      {"snapshot-cleanup", &HeadlessRun::RemoveStaleSnapshots},
      {"source-open", &HeadlessRun::OpenSource},
      {"client", &HeadlessRun::BuildCloudClient},
      {"workspace", &HeadlessRun::ReadWorkspace},
      {"types", &HeadlessRun::LoadTypeTable},
      {"engine", &HeadlessRun::BuildEngine},
      {"sync", &HeadlessRun::Sync},
  }};

  const CliOptions& options_;
  CrashCatcher& catcher_;
  // No step is ever cancelled: the headless run goes until it ends or the process is killed.
  const Context ctx_ = Context::Background();
  std::string data_dir_;
  std::unique_ptr<InstanceLock> lock_;
  std::optional<logging::OpenedLog> first_log_;
  config::Config config_;
  // The values of the environment that the configuration passed over.
  std::vector<Error> ignored_;
  std::optional<logging::OpenedLog> log_;
  std::unique_ptr<securestore::KeyStore> key_store_;
  std::optional<securestore::Vault> vault_;
  std::unique_ptr<storage::Store> store_;
  appsvc::CloudAccess cloud_;
  std::shared_ptr<const datasource::DataSource> source_;
  std::unique_ptr<datasource::LibrarySession> session_;
  std::shared_ptr<folioscribe::Client> client_;
  int64_t workspace_id_ = 0;
  mapping::TypeTable types_;
  ConsoleListener listener_;
  std::string mode_;
  // Holds raw pointers to the session, the store and the listener: released before them.
  std::unique_ptr<syncengine::Engine> engine_;
};

HeadlessRun::~HeadlessRun() {
  engine_.reset();
  client_.reset();
  cloud_ = appsvc::CloudAccess{};
  if (session_) {
    if (auto closed = session_->Close(); !closed) logging::Warn("data source close failed", {{"error", closed.error()}});
    session_.reset();
  }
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
    PrintError(LockRefusal(lock.error(), data_dir_));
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
  auto cfg = config::Load("", data_dir_, {}, nullptr, BuildClientID(), BuildClientSecret(), &ignored_);
  if (!cfg) {
    return FailLogged("config load failed", cfg.error(),
                      i18n::T("error.config", {{"cause", cfg.error().Text()},
                                               {"path", JoinPath(data_dir_, "configs", "app.yaml")}}));
  }
  // A bad variable leaves the earlier value in force; the log names it.
  for (const Error& e : ignored_) logging::Warn("configuration value ignored", {{"error", e}});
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

// Only the loaded configuration changes; nothing is stored.
bool HeadlessRun::LocalizeFolderName() {
  config_.Sync.DefaultFolderName = appsvc::LocalizeFolderName(config_.Sync.DefaultFolderName);
  return true;
}

bool HeadlessRun::ResetVault() {
  if (!options_.resetVault) return true;
  key_store_ = securestore::NewSystemKeyStore();
  auto replaced = quillbridge::ResetVault(data_dir_, *key_store_, Clock::System().Now());
  if (!replaced) return FailLogged("vault reset failed", replaced.error(), VaultResetFailureLine(replaced.error()));
  if (*replaced) {
    PrintOut(i18n::T("error.keyFileReplaced", {{"aside", (*replaced)->kept_as}, {"path", (*replaced)->replacement}}));
  }
  return true;
}

bool HeadlessRun::OpenVault() {
  if (!key_store_) key_store_ = securestore::NewSystemKeyStore();
  auto vault = securestore::Open(data_dir_, *key_store_);
  if (!vault) {
    // A file of the vault that cannot be read or holds no key is named, with what to do about
    // it: the user's key file (vault.key is then not what is wrong) or vault.key itself.
    std::string line = appsvc::VaultFileSentence(vault.error())
                           .value_or(vault.error().Is(securestore::ErrMasterKeyUnavailable())
                                         ? i18n::T("error.vaultUnavailable", {{"path", securestore::MasterKeyPath(data_dir_)}})
                                         : i18n::T("error.vault", {{"cause", vault.error().Text()}}));
    return FailLogged("vault initialize failed", vault.error(), line);
  }
  vault_ = std::move(*vault);
  return true;
}

bool HeadlessRun::OpenStore() {
  auto store = storage::Open(data_dir_, config_.Storage.DBFilename, config_.Storage.BusyTimeoutMS);
  if (!store) {
    return FailLogged("local store initialize failed", store.error(),
                      i18n::T("error.store", {{"path", JoinPath(data_dir_, config_.Storage.DBFilename)},
                                              {"cause", store.error().Text()}}));
  }
  store_ = std::move(*store);
  return true;
}

// A task still "running" was left by a process that ended without finishing it (the lock says
// no other process uses this data directory now). Marking it is best effort; the window's next
// start still announces it.
bool HeadlessRun::MarkInterruptedTasks() {
  auto marked = appsvc::MarkInterruptedTasks(*store_, *logging::Default());
  if (!marked) {
    logging::Warn("mark interrupted tasks failed", {{"error", marked.error()}});
  } else if (*marked > 0) {
    logging::Info("interrupted tasks marked", {{"count", *marked}});
  }
  return true;
}

// The built-in default gateway only stands in for a real address, and an address that
// config::CheckGateway refuses cannot take a request as written: nothing is sent to either. The
// window says the same sentences.
bool HeadlessRun::CheckGateway() {
  if (auto checked = config::CheckGateway(config_.Server.GatewayBaseURL); !checked) {
    // A gateway variable that was passed over is the reason, not the address left in force.
    for (const Error& e : ignored_) {
      const auto* value = e.As<config::IgnoredValue>();
      if (value == nullptr || value->origin != config::kEnvGateway || !value->text_fault) continue;
      if (auto line = IgnoredGatewayLine(Getenv(config::kEnvGateway), *value->text_fault)) {
        return FailLogged("gateway not configured", e, *line);
      }
    }
    if (checked.error().As<config::UnusableGateway>() != nullptr) {
      return FailLogged("gateway not usable", checked.error(), appsvc::FriendlyError(checked.error()));
    }
    return FailLogged("gateway not configured", checked.error(), i18n::T("error.noGateway"));
  }
  return true;
}

// One HTTP client with the configured time-out serves the token requests and the business calls;
// the cloud client over the same manager is handed out once the library is open.
bool HeadlessRun::BuildTokenManager() {
  cloud_ = appsvc::ConnectCloud(config_, *vault_, logging::Default());
  return true;
}

bool HeadlessRun::SignIn() {
  auto signed_in = EnsureLogin(ctx_, *cloud_.manager, options_, *logging::Default());
  if (signed_in) {
    if (*signed_in) PrintOut(ReplacedSessionLine(**signed_in));
    return true;
  }
  const Error& err = signed_in.error();
  if (err.Is(ErrNoCredentials())) return FailLogged("sign in skipped: no credentials", err, NoCredentialsLine(err));
  return FailLogged("sign in failed", err, SignInFailureLine(err));
}

// The Zotero source is the one the headless run reads; the setting source.id is not consulted.
bool HeadlessRun::FindSource() {
  source_ = datasource::Get(kSourceID);
  if (source_ == nullptr) {
    logging::Error("data source not registered", {{"source", std::string(kSourceID)}});
    return false;
  }
  return true;
}

// Snapshot folders of sessions that never closed (a killed or crashed run) hold a whole copy
// of the library each; they are cleared before a new one is made.
bool HeadlessRun::RemoveStaleSnapshots() {
  quillbridge::RemoveStaleSnapshots();
  return true;
}

bool HeadlessRun::OpenSource() {
  datasource::SourceConfig source_config;
  source_config.options["dir"] = options_.zoteroDir;
#ifdef QB_TEST_HOOKS
  if (std::string base = testhooks::ZoteroApiBase(); !base.empty()) source_config.options["api_base"] = base;
#endif
  auto session = source_->open(ctx_, source_config);
  if (!session) {
    return FailLogged("data source open failed", session.error(), SourceFailureLine(session.error()));
  }
  session_ = std::move(*session);
  logging::Info("data source ready", {{"instance", session_->Instance()}, {"channel", session_->Channel()}});
  return true;
}

bool HeadlessRun::BuildCloudClient() {
  client_ = cloud_.client;
  return true;
}

// The read changes nothing, so a dropped connection is tried again as the engine's reads are.
bool HeadlessRun::ReadWorkspace() {
  // As many attempts as the engine makes of its calls.
  const int attempts = config_.Sync.MaxRetries < 1 ? 3 : static_cast<int>(config_.Sync.MaxRetries);
  auto read = syncengine::WithRetryIf(
      ctx_, Sleeper::Real(), attempts, folioscribe::IsRetryableNetErr, nullptr,
      [&]() -> Result<> {
        auto workspace = client_->GetSelectedWorkspace(ctx_);
        if (!workspace) return Fail(workspace.error());
        workspace_id_ = workspace->id;
        return {};
      });
  if (!read) return FailLogged("get workspace failed", read.error());
  return true;
}

// A broken override file is only a notice: the table that came back is usable either way.
bool HeadlessRun::LoadTypeTable() {
  auto loaded = mapping::LoadTypeTableForSource(JoinPath(data_dir_, "configs"), source_->id);
  if (loaded.notice) logging::Warn(loaded.notice->Text());
  types_ = std::move(loaded.table);
  return true;
}

// The whole library into the workspace root: no target folder, no scope filter, attachments
// included. Uploads have a client of their own with a long time-out.
bool HeadlessRun::BuildEngine() {
  mode_ = std::string(options_.full ? syncengine::mode::kFull : syncengine::mode::kIncremental);
  syncengine::Deps deps =
      appsvc::EngineDeps(config_, *source_, *session_, workspace_id_, client_, *store_, types_);
  deps.listener = &listener_;
  deps.log = logging::Default();
  engine_ = std::make_unique<syncengine::Engine>(std::move(deps));
  return true;
}

// A run that reached its uploads prints its counts however it ends, before the sentence of a
// failure that stopped it (the quota running out, say); one stopped before them (a refused
// pre-check) sent nothing and prints only that sentence. A run whose units failed is not a
// success: failed units end the run like a failed sync, naming the first failure.
bool HeadlessRun::Sync() {
  PrintOut(i18n::T("sync.running") + " " + (options_.full ? i18n::T("sync.full") : i18n::T("sync.incremental")));
  syncengine::RunOutcome outcome = engine_->Run(ctx_, mode_);
  if (!outcome.error || listener_.UploadsBegan()) {
    PrintOut(i18n::T("本轮结果：成功 {0} 条，跳过 {1} 条，失败 {2} 条", outcome.uploaded, outcome.skipped, outcome.failed));
  }
  if (outcome.error) {
    return FailLogged("sync failed", *outcome.error, i18n::T("sync.failed") + ": " + UserFacingError(*outcome.error));
  }
  if (outcome.failed > 0) {
    logging::Error("sync finished with failed items", {{"taskId", outcome.task_id},
                                                      {"failed", outcome.failed},
                                                      {"firstFailure", outcome.first_failure}});
    PrintError(i18n::T("sync.failed") + ": " +
               i18n::Tf("%d 条失败，首条原因：%s", outcome.failed, appsvc::ReasonText(outcome.first_failure)));
    PrintLogHint(data_dir_);
    return false;
  }
  PrintOut(i18n::T("sync.completed"));
  return true;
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
