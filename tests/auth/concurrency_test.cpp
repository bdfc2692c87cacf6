// Several callers sharing one manager: a burst of 401s, and session changes while a refresh is
// on its way. Interleavings are forced with a gated store and the fake's fault controls.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "fixture.h"

namespace qb::auth::testing {
namespace {

using fakecloud::Fault;

class ConcurrencyTest : public AuthTest {};

TEST_F(ConcurrencyTest, BurstOfUnauthorizedCallsCausesOneRefresh) {
  constexpr int kCallers = 8;
  auto gate = std::make_shared<GateStore>(store_);
  auto m = NewTestManager(gate);
  SignIn(*m);
  fake_->ExpireAccessTokens();
  fake_->ClearJournal();

  // Every caller reads the expired token before any of them can meet 401 and refresh.
  gate->HoldLoads(kCallers);
  std::vector<RawResult> results(kCallers);
  {
    std::vector<std::jthread> callers;
    for (int i = 0; i < kCallers; ++i) {
      callers.emplace_back([&, i] { results[i] = Get(*m, kWorkspacePath); });
    }
  }

  for (const RawResult& r : results) {
    EXPECT_FALSE(r.error) << r.error->Text();
    EXPECT_EQ(r.status, 200);
  }
  EXPECT_EQ(fake_->Count("Token"), 1u);
  EXPECT_EQ(m->Version(), 2);
  std::vector<int> statuses = Statuses("GetSelectedWorkspace");
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 401), kCallers);
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 200), kCallers);
}

// A manager replaced after a settings change while calls of the old one are under way: both
// meet 401 together. Sharing the session's gate, they refresh once; the fake rotates refresh
// tokens, so a second refresh would present a revoked token and end the session.
TEST_F(ConcurrencyTest, ManagersSharingTheSessionGateRefreshOnce) {
  auto gate = std::make_shared<SessionGate>();
  auto held = std::make_shared<GateStore>(store_);
  auto make = [&] {
    return NewManager(fake_->GatewayURL(), kTokenPath, kClientId, kClientSecret, held, nullptr, nullptr, &clock_, gate);
  };
  auto old_manager = make();
  SignIn(*old_manager);
  auto new_manager = make();
  EXPECT_EQ(new_manager->Version(), old_manager->Version());
  fake_->ExpireAccessTokens();
  fake_->ClearJournal();

  // Both callers read the expired token before either can meet 401 and refresh.
  held->HoldLoads(2);
  RawResult from_old, from_new;
  {
    std::jthread a([&] { from_old = Get(*old_manager, kWorkspacePath); });
    std::jthread b([&] { from_new = Get(*new_manager, kProfilePath); });
  }

  ASSERT_FALSE(from_old.error) << from_old.error->Text();
  ASSERT_FALSE(from_new.error) << from_new.error->Text();
  EXPECT_EQ(from_old.status, 200);
  EXPECT_EQ(from_new.status, 200);
  EXPECT_EQ(fake_->Count("Token"), 1u);
  EXPECT_TRUE(new_manager->HasSession());
  EXPECT_EQ(Get(*new_manager, kProfilePath).status, 200);
}

// A refresh of alice's session is held at the token endpoint while the session changes.
TEST_F(ConcurrencyTest, SessionChangedDuringASlowRefreshStaysChanged) {
  enum class Change { kSignOut, kSignInAsBob };
  for (Change change : {Change::kSignOut, Change::kSignInAsBob}) {
    SCOPED_TRACE(change == Change::kSignOut ? "sign-out" : "sign-in as bob");
    auto m = NewTestManager();
    SignIn(*m);
    fake_->ExpireAccessTokens();
    AddFault("Token", Fault::Delay(std::chrono::milliseconds(1500)));

    RawResult during;
    {
      std::jthread caller([&] { during = Get(*m, kProfilePath); });
      AwaitFaultTaken("Token");  // the refresh is now inside the endpoint
      if (change == Change::kSignOut) {
        ASSERT_TRUE(m->Logout().has_value());
      } else {
        SignIn(*m, kBob, kBobPassword);
      }
    }

    if (change == Change::kSignOut) {
      EXPECT_FALSE(m->HasSession());
      EXPECT_EQ(m->Version(), 3);  // sign-in, refresh, sign-out
      RawResult after = Get(*m, kProfilePath);
      ASSERT_TRUE(after.error);
      EXPECT_TRUE(after.error->SameAs(ErrNoSession()));
    } else {
      RawResult after = Get(*m, kProfilePath);
      ASSERT_FALSE(after.error) << after.error->Text();
      EXPECT_NE(after.body.find("\"account\":\"bob\""), std::string::npos) << after.body;
    }
    // The caller whose call started it got an answer or an ended session, never a failure.
    if (during.error) {
      EXPECT_TRUE(during.error->Is(ErrNoSession())) << during.error->Text();
    } else {
      EXPECT_EQ(during.status, 200) << during.body;
    }
    ASSERT_TRUE(m->Logout().has_value());
  }
}

}  // namespace
}  // namespace qb::auth::testing
