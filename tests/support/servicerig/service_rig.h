// A real application service for tests: its own data directory (store, vault, logs) in a
// throw-away folder, the fake cloud on loopback as the gateway and object storage, and a Zotero
// library built from Zotero's own schema that the service reads through its database snapshot.
//
// The service is the real one, built the way the windowed start-up builds it, with these
// replacements: a data-source registry of its own (the Zotero source over the rig's library,
// with no local API, and a latch on opening it), retry waits that do not sleep, a monotonic
// clock that tests may move by hand, and a counter of the runs that have ended.
//
// To get a service in a chosen state, drive it:
//   signed in                  SignIn()
//   environment and account    service().Refresh(...)
//   library scanned            library().Add...(...), then service().Scan(...)
//   a finished run             service().StartSync(...), then AwaitRunsEnded(RunsEnded() + 1)
//   a run held while scanning  HoldLibraryOpen(), then StartSync
//   a run held in its upload   cloud().Hold("LiteratureAdd", ...), then StartSync
//   paused, cancelled          the holds above, then service().Pause() / Cancel()
//   session expired            cloud().ExpireAccessTokens() and RevokeRefreshTokens()
//   a failed unit or call      cloud().AddFault(route, ...)
//
// One rig per test; it is not shared between threads except through the service itself.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "appsvc/service.h"
#include "base/clock.h"
#include "datasource/data_source.h"
#include "fakecloud/fake_cloud.h"
#include "fakecloud/hold.h"
#include "securestore/memory_key_store.h"
#include "securestore/vault.h"
#include "storage/store.h"
#include "zotero_fixture/zotero_fixture.h"

namespace qb::appsvc::testing {

inline constexpr const char* kClientId = "svc-client";
inline constexpr const char* kClientSecret = "svc-client-secret-5e9";
inline constexpr const char* kUser = "alice";
inline constexpr const char* kPassword = "Alice-pass-1";
inline constexpr const char* kNickname = "爱丽丝";
// The captcha result the fake accepts when the rig requires one.
inline constexpr const char* kCaptcha = "captcha-ok-1";
// Alice's workspaces: her personal space (selected at first) and a team space.
inline constexpr int64_t kPersonalSpace = 1001;
inline constexpr int64_t kTeamSpace = 1002;
// The public object holding alice's avatar image.
inline constexpr const char* kAvatarKey = "avatars/alice.png";

struct RigOptions {
  bool captcha_required = false;
  zotero_fixture::Schema schema = zotero_fixture::Schema::kZotero7;
  // Time-out of every call to the gateway.
  std::chrono::milliseconds http_timeout{15000};
  // How long the service's shutdown waits for what it runs.
  std::chrono::milliseconds shutdown_bound{15000};
};

// Sleeps nothing; a cancelled context still ends the wait with its error. Records the waits.
class NoWaitSleeper final : public Sleeper {
 public:
  Result<> Sleep(const Context& ctx, std::chrono::nanoseconds d) override;
  size_t Waits() const;

 private:
  mutable std::mutex mu_;
  std::vector<std::chrono::nanoseconds> waits_;
};

// A monotonic clock moved only by hand.
class ManualMonotonic {
 public:
  std::chrono::steady_clock::time_point Now() const { return start_ + std::chrono::milliseconds(ms_.load()); }
  void Advance(std::chrono::milliseconds d) { ms_ += d.count(); }

 private:
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::atomic<int64_t> ms_{0};
};

class ServiceRig {
 public:
  // Starts the fake cloud (pointing SSL_CERT_FILE at its test CA), creates the Zotero library
  // (empty) and the data directory with its vault and store, and builds the service. Nothing is
  // signed in and Init has not run.
  static Result<std::unique_ptr<ServiceRig>> Start(RigOptions options = {});
  // The service first, then the store and the fake; the folder is removed.
  ~ServiceRig();
  ServiceRig(const ServiceRig&) = delete;
  ServiceRig& operator=(const ServiceRig&) = delete;

  Service& service() { return *service_; }
  fakecloud::FakeCloud& cloud() { return *cloud_; }
  zotero_fixture::Library& library() { return *library_; }
  storage::Store& store() { return *store_; }
  const securestore::Vault& vault() const { return *vault_; }
  const std::string& data_dir() const { return data_dir_; }
  const std::string& zotero_dir() const { return zotero_dir_; }
  NoWaitSleeper& sleeper() { return sleeper_; }
  ManualMonotonic& monotonic() { return monotonic_; }
  // The service's notifications so far (the rig installs a counting notifier when it builds a
  // service).
  int Notifications() const;
  // Waits until at least `n` notifications have been counted; false after `timeout`.
  bool AwaitNotifications(int n, std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;
  // Runs and retries that have ended (state published, task record and run log written).
  int RunsEnded() const;
  // Waits until at least `n` runs and retries have ended; false after `timeout`.
  bool AwaitRunsEnded(int n, std::chrono::milliseconds timeout = std::chrono::seconds(60)) const;

  // Shuts the service down and builds a new one over the same data directory and store, as a
  // restart of the program does; Init is not called.
  Result<> Restart();
  // Signs in as alice (with the captcha result when the rig requires one); the refresh the
  // sign-in starts is waited for.
  Result<> SignIn();

  // Holds every opening of the library until the returned hold is released.
  std::shared_ptr<fakecloud::RouteHold> HoldLibraryOpen();
  // Holds the thread of every run or retry at its very end (its final state published, its
  // task record and run log written) until the returned hold is released; it counts as ended
  // only then.
  std::shared_ptr<fakecloud::RouteHold> HoldRunEnds();

  // The environment variables the rig's services see: the fake's gateway and client.
  config::EnvLookup Env() const;
  // The configuration a service is built with: the rig's environment and the stored settings.
  Result<config::Config> LoadConfig();

 private:
  ServiceRig() = default;
  Result<> Build();

  RigOptions options_;
  std::string root_;
  std::string data_dir_;
  std::string zotero_dir_;
  std::unique_ptr<fakecloud::FakeCloud> cloud_;
  std::unique_ptr<zotero_fixture::Library> library_;
  securestore::MemoryKeyStore keys_;
  std::optional<securestore::Vault> vault_;
  std::unique_ptr<storage::Store> store_;
  datasource::Registry registry_;
  NoWaitSleeper sleeper_;
  ManualMonotonic monotonic_;
  mutable std::mutex notify_mu_;
  mutable std::condition_variable notify_cv_;
  int notifications_ = 0;
  int runs_ended_ = 0;
  std::mutex hold_mu_;
  std::shared_ptr<fakecloud::RouteHold> open_hold_;
  std::shared_ptr<fakecloud::RouteHold> end_hold_;
  std::unique_ptr<Service> service_;
};

}  // namespace qb::appsvc::testing
