/*
 * Assembles a service with its surroundings and lets tests wait for, or stop, its background work.
 * Start brings up the cloud, the library, the data source, the vault and the store in that order,
 * then Build connects them to a new service. The service calls back into the rig: two counters
 * under notify_mu_ feed the Await methods, and two latches under hold_mu_ stop a thread at the
 * library's opening or at a run's end. Those callbacks and the raw pointers handed to the service
 * require the rig to outlive it.
 */
#include "servicerig/service_rig.h"

#include <stdlib.h>

#include <map>

#include "appsvc/settings_source.h"
#include "base/crypto.h"
#include "base/files.h"
#include "datasource/zotero/source.h"

namespace qb::appsvc::testing {

namespace fc = fakecloud;

namespace {

// A port nothing listens on: the Zotero local API is never there.
constexpr const char* kNoLocalAPI = "http://127.0.0.1:1/api/";
// A tiny PNG-like payload; the service never decodes it.
constexpr const char* kAvatarBytes = "\x89PNG avatar of alice";

// The team space starts as a copy of the personal one, so a field set on personal above the copy
// applies to both. The account's avatar and the seeded object share kAvatarKey, which is what
// links them.
fc::Seed CloudSeed() {
  fc::Seed seed;
  fc::WorkspaceSeed personal;
  personal.id = kPersonalSpace;
  personal.name = "我的文献库";
  personal.type = 1;
  fc::WorkspaceSeed team = personal;
  team.id = kTeamSpace;
  team.name = "课题组";
  team.type = 2;
  seed.workspaces = {personal, team};
  fc::AccountSeed alice;
  alice.username = kUser;
  alice.password = kPassword;
  alice.nickname = kNickname;
  alice.avatar = kAvatarKey;
  alice.workspaces = {kPersonalSpace, kTeamSpace};
  seed.accounts = {alice};
  seed.objects = {fc::ObjectSeed{kAvatarKey, kAvatarBytes, "image/png", true}};
  return seed;
}

}  // namespace

// Records the wait before looking at the context, so a cancelled wait counts in Waits() too.
Result<> NoWaitSleeper::Sleep(const Context& ctx, std::chrono::nanoseconds d) {
  {
    std::lock_guard lock(mu_);
    waits_.push_back(d);
  }
  if (auto err = ctx.Err()) return Fail(*err);
  return {};
}

size_t NoWaitSleeper::Waits() const {
  std::lock_guard lock(mu_);
  return waits_.size();
}

Result<std::unique_ptr<ServiceRig>> ServiceRig::Start(RigOptions options) {
  // The constructor is private, so make_unique cannot be used. The rig exists before its parts: an
  // early return destroys it, and the destructor cleans up whatever was made by then.
  std::unique_ptr<ServiceRig> rig(new ServiceRig());
  rig->options_ = options;
  // Six random bytes give twelve hex digits, which keeps rigs running at the same time in separate
  // folders.
  rig->root_ = JoinPath(TempDir(), "qb-appsvc-" + HexEncode(RandomBytes(6)));
  rig->data_dir_ = JoinPath(rig->root_, "data");
  rig->zotero_dir_ = JoinPath(rig->root_, "Zotero");

  fc::Options cloud_options;
  cloud_options.client_id = kClientId;
  cloud_options.client_secret = kClientSecret;
  cloud_options.threads = 8;
  if (options.captcha_required) {
    cloud_options.captcha = fc::CaptchaPolicy::kRequired;
    cloud_options.captcha_accept = {kCaptcha};
  }
  auto cloud = fc::FakeCloud::Start(cloud_options, CloudSeed());
  if (!cloud) return Fail(cloud.error());
  rig->cloud_ = std::move(*cloud);
  // The HTTP clients read the trust store when they are made.
  ::setenv("SSL_CERT_FILE", rig->cloud_->CaFile().c_str(), 1);

  auto library = zotero_fixture::Library::Create(rig->zotero_dir_, options.schema);
  if (!library) return Fail(library.error());
  rig->library_ = std::move(*library);

  datasource::zotero::SourceEnvironment zotero_env;
  zotero_env.default_api_base = kNoLocalAPI;
  zotero_env.request_timeout = std::chrono::milliseconds(2000);
  // Copied into the lambda below, which returns a reference to its own captured choice; that
  // reference lives as long as the function object holding it.
  const std::string dir = rig->zotero_dir_;
  zotero_env.detected_data_dir = [choice = datasource::zotero::DataDirChoice{dir, std::string(
                                                                                   datasource::dir_source::kDefault)}]()
      -> const datasource::zotero::DataDirChoice& { return choice; };
  auto zotero = datasource::zotero::NewDescriptor(std::move(zotero_env));
  // The same source, with a latch on opening it.
  auto latched = std::make_shared<datasource::DataSource>(*zotero);
  // Stays valid when the unique_ptr is moved out to the caller, since the rig itself does not
  // move.
  ServiceRig* self = rig.get();
  // Copies the latch under the lock and passes it outside. Pass may block, and blocking with
  // hold_mu_ held would also block HoldLibraryOpen and the end of other runs.
  latched->open = [self, inner = zotero->open](const Context& ctx, const datasource::SourceConfig& config) {
    std::shared_ptr<fc::RouteHold> hold;
    {
      std::lock_guard lock(self->hold_mu_);
      hold = self->open_hold_;
    }
    if (hold) hold->Pass();
    return inner(ctx, config);
  };
  if (auto r = rig->registry_.Register(latched); !r) return Fail(r.error());

  auto vault = securestore::Open(rig->data_dir_, rig->keys_);
  if (!vault) return Fail(vault.error());
  rig->vault_ = std::move(*vault);
  auto store = storage::Open(rig->data_dir_, "", 0);
  if (!store) return Fail(store.error());
  rig->store_ = std::move(*store);
  if (auto built = rig->Build(); !built) return Fail(built.error());
  return rig;
}

// The service must go before the store is closed, because it holds a raw pointer to it and its
// threads may still call back into the rig. The null checks serve a rig whose Start failed
// halfway.
ServiceRig::~ServiceRig() {
  service_.reset();
  if (store_) (void)store_->Close();
  store_.reset();
  if (library_) (void)library_->Close();
  if (cloud_) (void)cloud_->Stop();
  (void)RemoveAll(root_);
}

// The returned function owns a copy of the map, so it does not depend on the rig's lifetime. A
// name not in the map gives an empty string; the default time-out reads as "15000".
config::EnvLookup ServiceRig::Env() const {
  std::map<std::string, std::string> env = {
      {config::kEnvGateway, cloud_->GatewayURL()},
      {config::kEnvClientID, kClientId},
      {config::kEnvClientSecret, kClientSecret},
      {config::kEnvHTTPTimeoutMS, std::to_string(options_.http_timeout.count())},
  };
  if (options_.captcha_required) {
    env[config::kEnvCaptchaPrefix] = "abc123";
    env[config::kEnvCaptchaSceneID] = "scene123";
  }
  return [env](const char* name) {
    auto it = env.find(name);
    return it == env.end() ? std::string() : it->second;
  };
}

// Runs anew for each Build, so settings stored since the last one are offered to the next service.
Result<config::Config> ServiceRig::LoadConfig() {
  StoreSettings settings(*store_);
  return config::Load("", data_dir_, Env(), &settings, "", "");
}

// Needs the cloud, the vault and the store in place. The registry, sleeper, clock and counters
// belong to the rig and carry over a Restart, so counts do not begin again at zero.
Result<> ServiceRig::Build() {
  auto cfg = LoadConfig();
  if (!cfg) return Fail(cfg.error());
  Environment env;
  env.monotonic_now = [this] { return monotonic_.Now(); };
  env.sleeper = &sleeper_;
  env.registry = &registry_;
  env.config_env = Env();
  env.shutdown_bound = options_.shutdown_bound;
  // Passes the latch first and counts afterwards, so AwaitRunsEnded cannot see a run that is still
  // held.
  env.run_ended = [this] {
    std::shared_ptr<fc::RouteHold> hold;
    {
      std::lock_guard lock(hold_mu_);
      hold = end_hold_;
    }
    if (hold) hold->Pass();
    {
      std::lock_guard lock(notify_mu_);
      ++runs_ended_;
    }
    // Both counters share one condition variable, so all waiters are woken and each checks its own
    // count.
    notify_cv_.notify_all();
  };
  service_ = New(data_dir_, std::move(*cfg), store_.get(), *vault_, nullptr, [this] {
    {
      std::lock_guard lock(notify_mu_);
      ++notifications_;
    }
    notify_cv_.notify_all();
  }, std::move(env));
  return {};
}

int ServiceRig::Notifications() const {
  std::lock_guard lock(notify_mu_);
  return notifications_;
}

// n is a total since the rig began, not an increment: with 4 counted so far, waiting for two more
// takes n = 6. A count already reached returns true at once.
bool ServiceRig::AwaitNotifications(int n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(notify_mu_);
  return notify_cv_.wait_for(lock, timeout, [&] { return notifications_ >= n; });
}

int ServiceRig::RunsEnded() const {
  std::lock_guard lock(notify_mu_);
  return runs_ended_;
}

bool ServiceRig::AwaitRunsEnded(int n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(notify_mu_);
  return notify_cv_.wait_for(lock, timeout, [&] { return runs_ended_ >= n; });
}

// The old service is shut down before Build. Left to the assignment in Build, it would still be
// running over the same store while the new one is made. If Build fails, service_ stays null and
// service() must not be called.
Result<> ServiceRig::Restart() {
  service_.reset();
  return Build();
}

// The count is read before Login, since some notifications arrive while Login runs. Starting from
// 2, it waits for 5; a count taken afterwards would wait for ones already past.
Result<> ServiceRig::SignIn() {
  // The sign-in notifies at its start and its end, and the refresh it starts once more.
  const int seen = Notifications();
  if (auto r = service_->Login(Context::Background(), kUser, kPassword, options_.captcha_required ? kCaptcha : "");
      !r) {
    return r;
  }
  if (!AwaitNotifications(seen + 3)) return Fail(Error("rig: the refresh after sign-in did not end"));
  return {};
}

// Replaces the previous latch for runs that end later. A thread already waiting keeps its own
// shared copy of the old one, so that one must still be released.
std::shared_ptr<fc::RouteHold> ServiceRig::HoldRunEnds() {
  auto hold = std::make_shared<fc::RouteHold>();
  std::lock_guard lock(hold_mu_);
  end_hold_ = hold;
  return hold;
}

std::shared_ptr<fc::RouteHold> ServiceRig::HoldLibraryOpen() {
  auto hold = std::make_shared<fc::RouteHold>();
  std::lock_guard lock(hold_mu_);
  open_hold_ = hold;
  return hold;
}

}  // namespace qb::appsvc::testing
