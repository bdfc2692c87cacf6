// The insides of the application service, shared by its source files. Internal to the package.
//
// One readers-writer lock, `mu`, guards the published state, the last library view, the run's
// cancel handle, pausing flag and options, and the references to the configuration, token
// manager and cloud client. No store, cloud, data-source or notifier call is made while it is
// held: slow work builds new values first and swaps them in under the lock.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "appsvc/lifetime.h"
#include "appsvc/notifier.h"
#include "appsvc/service.h"
#include "appsvc/task_group.h"
#include "auth/manager.h"
#include "datasource/data_source.h"
#include "folioscribe/client.h"
#include "storage/records.h"
#include "syncengine/engine.h"
#include "syncengine/listener.h"

namespace qb::appsvc {

// The references an operation takes once, at its start, and works with.
struct CloudRefs {
  std::shared_ptr<const config::Config> cfg;
  std::shared_ptr<auth::Manager> auth;
  std::shared_ptr<folioscribe::Client> client;
};

struct Service::Impl {
  Impl(std::string data_dir, storage::Store* store, securestore::Vault vault, std::shared_ptr<logging::Logger> log,
       Environment env);

  // ---- Fixed for the service's life.
  const std::string data_dir;
  storage::Store* const store;
  const securestore::Vault vault;
  const std::shared_ptr<logging::Logger> log;
  const Environment env;
  // The stored session's refresh lock and version, shared by every token manager built here.
  const std::shared_ptr<auth::SessionGate> gate = std::make_shared<auth::SessionGate>();

  // ---- Guarded by mu.
  mutable std::shared_mutex mu;
  std::shared_ptr<const config::Config> cfg;
  std::shared_ptr<auth::Manager> auth;
  std::shared_ptr<folioscribe::Client> client;
  State st;
  std::shared_ptr<const LibraryView> lib;
  std::optional<Context> run_cancel;     // of the current or last run or retry
  bool pausing = false;                  // the active run was asked to pause, not to cancel
  std::optional<SyncOptions> run_opts;   // of the last run started in this process
  uint64_t workspace_switches = 0;       // workspace switches published so far
  Sentence notice;                       // says st.Notice anew for each snapshot; none for no notice

  // ---- Their own synchronisation.
  NotifierSlot notifier;
  Throttle throttle;
  Lifetime lifetime;
  TaskGroup helpers;  // the refresh after a sign-in
  // One start of a run or retry at a time; held while the previous run's thread is joined.
  std::mutex run_start_mu;
  TaskGroup runs;  // the run or retry (one at a time)
  // The first Shutdown's answer; later calls give it without waiting again.
  std::mutex shutdown_mu;
  std::optional<bool> shutdown_ended;

  // ---- Helpers (service.cpp).
  TimePoint Now() const;
  logging::Logger& Log() const { return *log; }
  datasource::Registry& Registry() const;
  // Builds a token manager and a cloud client from `config` and swaps all three in together.
  void Attach(config::Config config);
  CloudRefs Refs() const;
  // The stored setting, "" when absent or unreadable.
  std::string SettingValue(std::string_view key) const;
  void NotifyNow();
  void NotifyThrottled();
  void SetNoticeLocked(std::string text, bool is_error);
  void SetNoticeLocked(Sentence say, bool is_error);
  // Appends one run-log line, keeping the last kMaxRunLogLines; the lock must be held.
  void AppendLogLocked(std::string_view level, std::string text);
  void AppendLog(std::string_view level, std::string text);
  // Done = Uploaded + Skipped + Failed, lowered to Total when that is known and smaller.
  void RecountLocked();
  // Adds an item row for a failed or counted-skipped unit, keeping the last kMaxRunItemRows.
  void PushItemLocked(const syncengine::ItemEvent& event);
  // The current workspace: the published one, else the remembered setting, else 0.
  int64_t WorkspaceID() const;
  void RememberWorkspace(int64_t id);
  // Moves rows of workspace 0 into `id`, once per data directory.
  void EnsureWorkspaceScope(int64_t id);
  void RefreshLast();
  void RefreshStats();

  // ---- The configured data source (source.cpp).
  std::string SourceID() const;
  // The descriptor of SourceID(), or the refusal T("数据源未注册：{0}").
  Result<std::shared_ptr<const datasource::DataSource>> Descriptor() const;
  // Each declared option's stored setting ("source.<id>.<name>", trimmed), else its default.
  datasource::SourceConfig SourceOptions(const datasource::DataSource& source) const;
  std::string ZoteroDir() const;
  // A library session of the configured source; the caller closes it.
  Result<std::unique_ptr<datasource::LibrarySession>> OpenSession(const Context& ctx) const;

  // ---- Account (account.cpp).
  // Detects the library environment and publishes it (notifying when `notify`); calls no cloud
  // service.
  void RefreshEnvironment(const Context& ctx, bool notify);
  // Reads the cloud account and publishes it with the statistics and the newest task of its
  // workspace.
  void RefreshAccount(const Context& ctx);
  // The local mapping counts of `cloud`'s workspace (0 when a count fails).
  void CountMappings(CloudState& cloud) const;
  // Counts the local mappings of the workspace shown again and publishes them, unless another
  // workspace is shown by then; nothing while none is shown. A count that fails keeps its figure.
  void RefreshMappingCounts();
  void ApplyProfile(const Context& ctx, const CloudRefs& refs, CloudState& next);

  // ---- Runs (run_control.cpp).
  using LibraryUse =
      std::function<std::optional<Error>(const datasource::DataSource& source, datasource::LibrarySession& library)>;
  // Opens a library session of the configured source, hands it to `use` and closes it; gives
  // the lookup's or the opening's error, else what `use` gives.
  std::optional<Error> WithLibrary(const Context& ctx, const LibraryUse& use);
  // Refuses without a session or while a run is active; else installs a new run state, a new
  // cancel handle and the options, and starts the run's thread.
  Result<> StartRun(SyncOptions options, bool rescan);
  // `bound`: the options name the workspace the run must go on in (a resume); otherwise the run
  // records the workspace it finds selected.
  void RunTask(Context ctx, SyncOptions options, bool rescan, bool bound);
  void EndRun(const std::optional<Error>& err, const syncengine::RunOutcome& outcome);
  void RetryTask(Context ctx, storage::Task task, std::vector<std::string> keys);
  void EndRetry(const std::optional<Error>& err, const syncengine::RunOutcome& outcome, size_t wanted);
  // Asks the active run to stop: pausing (resumable) or cancelling.
  void Stop(bool pause);
  void SaveRunOptions(const SyncOptions& options);
  // The options a resume would use: those of the last run started here, else the saved ones.
  std::optional<SyncOptions> ResumeOptions() const;
  // The same while a resume is offered (Resumable); none otherwise.
  std::optional<SyncOptions> OfferedResumeOptions() const;
  // Once a run has read its workspace, the kept options belong to it.
  void RecordRunWorkspace(int64_t workspace_id);
  // Whether the resume may still be offered once `workspace_id` is the current workspace: not
  // for options whose workspace is unknown (0); for those of a known workspace while it is the
  // current one, or while the current one is unknown (the resumed run checks the server's
  // selection before it sends anything). Without options the offer stays until a resume is
  // asked for, which refuses it.
  static bool ResumableIn(const std::optional<SyncOptions>& options, int64_t workspace_id);
  // Stores sync.target_folder_id.
  Result<> SaveTargetFolderSetting(int64_t folder_id);
  std::optional<SyncOptions> SavedRunOptions() const;
};

// Turns a stored task into the view the window shows.
TaskView ToTaskView(const storage::Task& task);

}  // namespace qb::appsvc
