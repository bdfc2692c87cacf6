/*
 * Sets up a fake gateway, a vault in a fresh folder and a token store over it for each test, and
 * builds managers against them. SetUp goes from folder to vault to store to fake, and TearDown
 * stops the fake before removing the folder. Managers made here share the fixture's store unless
 * given another, so a session outlives the manager that signed in. GateStore can be put in front
 * of that store to line up several callers at the same read.
 */
#include "fixture.h"

#include <thread>

#include "base/crypto.h"
#include "base/files.h"
#include "i18n/i18n.h"

namespace qb::auth::testing {

// Call it with nobody waiting, and after signing in, because each Load that follows counts as an
// arrival.
void GateStore::HoldLoads(int n) {
  std::lock_guard lock(mu_);
  hold_total_ = n;
  arrived_ = 0;
}

Result<Tokens> GateStore::Load() {
  // The held callers read the store before waiting: once they go on, what each of them read is
  // what the store held before any of them could change it.
  Result<Tokens> read = inner_->Load();
  // Taken after the read, so the held callers can all read without waiting for one another.
  std::unique_lock lock(mu_);
  // With a total of 2, the first Load gets ticket 1 and waits, the second gets ticket 2 and wakes
  // it, and a third skips this block. Fewer Loads than announced leave the waiting ones blocked
  // for good.
  if (arrived_ < hold_total_) {
    int ticket = ++arrived_;
    if (ticket == hold_total_) {
      cv_.notify_all();
    } else {
      cv_.wait(lock, [&] { return arrived_ >= hold_total_; });
    }
  }
  return read;
}

fakecloud::Options AuthTest::FakeOptions() {
  fakecloud::Options o;
  o.client_id = kClientId;
  o.client_secret = kClientSecret;
  o.captcha = fakecloud::CaptchaPolicy::kRequired;
  o.captcha_accept = {kCaptcha};
  return o;
}

fakecloud::Seed AuthTest::FakeSeed() {
  fakecloud::Seed seed;
  fakecloud::WorkspaceSeed ws;
  ws.id = 1;
  ws.name = "个人空间";
  seed.workspaces = {ws};
  fakecloud::AccountSeed alice;
  alice.username = kAlice;
  alice.password = kAlicePassword;
  alice.nickname = "Alice";
  alice.workspaces = {1};
  // Starts as a copy, so bob shares alice's workspace.
  fakecloud::AccountSeed bob = alice;
  bob.username = kBob;
  bob.password = kBobPassword;
  bob.nickname = "Bob";
  seed.accounts = {alice, bob};
  return seed;
}

void AuthTest::SetUp() {
  i18n::SetLanguage("zh-CN");
  root_ = JoinPath(TempDir(), "qb-auth-" + HexEncode(RandomBytes(6)));
  auto vault = securestore::Open(JoinPath(root_, "data"), keys_);
  ASSERT_TRUE(vault.has_value()) << vault.error().Text();
  vault_ = *vault;
  store_ = NewVaultTokenStore(*vault_);
  auto started = fakecloud::FakeCloud::Start(FakeOptions(), FakeSeed());
  ASSERT_TRUE(started.has_value()) << started.error().Text();
  fake_ = std::move(*started);
}

void AuthTest::TearDown() {
  // Null when SetUp stopped early.
  if (fake_) (void)fake_->Stop();
  (void)RemoveAll(root_);
}

std::shared_ptr<Manager> AuthTest::NewTestManager(std::shared_ptr<TokenStore> store, std::string client_id,
                                                  std::string client_secret, std::shared_ptr<http::Client> http) {
  // The slash added here must be trimmed by the manager; the sign-in test checks BaseURL for that.
  // The manager gets a pointer to clock_, so it must not outlive the fixture.
  return NewManager(fake_->GatewayURL() + "/", kTokenPath, std::move(client_id), std::move(client_secret),
                    store ? std::move(store) : store_, nullptr, std::move(http), &clock_);
}

void AuthTest::SignIn(Manager& m, const char* user, const char* password) {
  auto r = m.Login(Context::Background(), user, password, kCaptcha);
  // Ends this helper only; the calling test runs on.
  ASSERT_TRUE(r.has_value()) << r.error().Text();
}

Tokens AuthTest::Stored() {
  auto t = store_->Load();
  EXPECT_TRUE(t.has_value()) << t.error().Text();
  return t ? *t : Tokens{};
}

void AuthTest::AddFault(const std::string& route, fakecloud::Fault fault) {
  auto r = fake_->AddFault(route, std::move(fault));
  ASSERT_TRUE(r.has_value()) << r.error().Text();
}

std::vector<int> AuthTest::Statuses(const std::string& route) const {
  std::vector<int> out;
  for (const fakecloud::JournalEntry& e : fake_->Journal()) {
    if (e.route == route) out.push_back(e.status);
  }
  return out;
}

void AuthTest::AwaitFaultTaken(const std::string& route) const {
  auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (fake_->PendingFaults(route) != 0) {
    if (std::chrono::steady_clock::now() > give_up) {
      ADD_FAILURE() << "no request took the fault queued for " << route;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace qb::auth::testing
