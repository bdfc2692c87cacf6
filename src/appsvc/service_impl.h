// The insides of the application service, shared by its source files. Internal to the package.
//
// One readers-writer lock, `mu`, guards the published state, the last library view, the run's
// cancel handle, pausing flag and options, and the references to the configuration, token
// manager and cloud client. No store, cloud, data-source or notifier call is made while it is
// held: slow work builds new values first and swaps them in under the lock.
#pragma once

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

  // ---- Their own synchronisation.
  NotifierSlot notifier;
  Throttle throttle;
  Lifetime lifetime;
  TaskGroup helpers;  // the refresh after a sign-in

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
  // Appends one run-log line, keeping the last kMaxRunLogLines; the lock must be held.
  void AppendLogLocked(std::string_view level, std::string text);
  void AppendLog(std::string_view level, std::string text);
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
  void RefreshAll(const Context& ctx);
  void ApplyProfile(const Context& ctx, const CloudRefs& refs, CloudState& next);
};

// Turns a stored task into the view the window shows.
TaskView ToTaskView(const storage::Task& task);

}  // namespace qb::appsvc
