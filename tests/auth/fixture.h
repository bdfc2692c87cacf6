// A running fake gateway with two accounts, a real vault in a throw-away folder, and helpers to
// build token managers against them.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "auth/manager.h"
#include "auth/tokens.h"
#include "base/clock.h"
#include "fakecloud/fake_cloud.h"
#include "securestore/memory_key_store.h"
#include "securestore/vault.h"

namespace qb::auth::testing {

inline constexpr const char* kClientId = "quill-client";
inline constexpr const char* kClientSecret = "quill-secret-9f2c7e";
inline constexpr const char* kAlice = "alice";
inline constexpr const char* kAlicePassword = "Alice-pass-1";
inline constexpr const char* kBob = "bob";
inline constexpr const char* kBobPassword = "Bob-pass-2";
// The only captcha result the fake gateway accepts.
inline constexpr const char* kCaptcha = "captcha-ok-7";
inline constexpr const char* kTokenPath = "/kelvaron-server-auth/oauth2/token";
inline constexpr const char* kWorkspacePath = "/kelvaron-server-folioscribe/workspace/getSelectedWorkspace";
inline constexpr const char* kProfilePath = "/kelvaron-server-auth/user/getOne";

// A store in front of another that can hold callers, so tests choose interleavings instead of
// hoping for them.
class GateStore : public TokenStore {
 public:
  explicit GateStore(std::shared_ptr<TokenStore> inner) : inner_(std::move(inner)) {}

  // The next `n` Loads each read the store, then wait until all `n` have read it and go on together.
  void HoldLoads(int n);

  Result<> Clear() override { return inner_->Clear(); }
  Result<Tokens> Load() override;
  Result<> Save(const Tokens& tokens) override { return inner_->Save(tokens); }

 private:
  std::shared_ptr<TokenStore> inner_;
  std::mutex mu_;
  std::condition_variable cv_;
  int hold_total_ = 0;
  int arrived_ = 0;
};

class AuthTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Client credentials the fake accepts, a captcha it requires, and the two accounts.
  static fakecloud::Options FakeOptions();
  static fakecloud::Seed FakeSeed();

  std::string Url(const std::string& path) const { return fake_->GatewayURL() + path; }
  std::shared_ptr<Manager> NewTestManager(std::shared_ptr<TokenStore> store = nullptr,
                                          std::string client_id = kClientId, std::string client_secret = kClientSecret,
                                          std::shared_ptr<http::Client> http = nullptr);
  RawResult Get(Manager& m, const std::string& path) {
    return m.DoRaw(Context::Background(), "GET", Url(path), nullptr, std::nullopt);
  }
  void SignIn(Manager& m, const char* user = kAlice, const char* password = kAlicePassword);
  // The session in the vault; fails the test when there is none.
  Tokens Stored();
  void AddFault(const std::string& route, fakecloud::Fault fault);
  // Statuses the fake answered on `route`, in the order the answers were finished.
  std::vector<int> Statuses(const std::string& route) const;
  // Waits until the fake has taken every fault queued for `route` (its request is then inside
  // the handler); a test failure after 30 seconds without.
  void AwaitFaultTaken(const std::string& route) const;

  std::string root_;
  securestore::MemoryKeyStore keys_;
  std::optional<securestore::Vault> vault_;
  std::shared_ptr<VaultTokenStore> store_;
  std::unique_ptr<fakecloud::FakeCloud> fake_;
  ManualClock clock_{std::chrono::system_clock::from_time_t(1'800'000'000)};
};

}  // namespace qb::auth::testing
