// The session in the vault item "auth.tokens", over a real vault in a throw-away folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <vector>

#include "auth/errors.h"
#include "auth/manager.h"
#include "auth/tokens.h"
#include "base/crypto.h"
#include "base/files.h"
#include "securestore/memory_key_store.h"
#include "securestore/unreadable_file.h"
#include "securestore/vault.h"

namespace qb::auth {
namespace {

// Gives each test its own vault in a randomly named folder, with a VaultTokenStore over it.
// Members are destroyed in reverse order of declaration, so store_ goes before vault_, and vault_
// before the keys_ it was opened with; keep that order when adding members.
class VaultTokenStoreTest : public ::testing::Test {
 protected:
  // root_ is set before anything can fail, because googletest still runs TearDown after a fatal
  // failure here, though it skips the test body. Six random bytes give twelve hex digits, which
  // keeps parallel runs apart.
  void SetUp() override {
    root_ = JoinPath(TempDir(), "qb-auth-store-" + HexEncode(RandomBytes(6)));
    dir_ = JoinPath(root_, "data");
    auto v = securestore::Open(dir_, keys_);
    ASSERT_TRUE(v.has_value()) << v.error().Text();
    vault_ = *v;
    store_ = NewVaultTokenStore(*vault_);
  }
  // Takes the whole root_, since one test puts a second vault beside dir_. The result is dropped:
  // a failed clean-up does not fail the test.
  void TearDown() override { (void)RemoveAll(root_); }
  // The file behind the item. Tests use this path to go round the vault: to damage the file, swap
  // it for something else or change its mode.
  std::string ItemPath() const { return JoinPath(dir_, "auth.tokens"); }

  std::string root_, dir_;
  securestore::MemoryKeyStore keys_;
  // Empty until Open has succeeded in SetUp.
  std::optional<securestore::Vault> vault_;
  std::shared_ptr<VaultTokenStore> store_;
};

TEST_F(VaultTokenStoreTest, SavesMembersInOrderAndLoadsThemBack) {
  struct Case {
    Tokens tokens;
    std::string stored;
  };
  // The stored text is compared byte for byte, so member order counts and expires_at comes last.
  // An empty scope is left out, while an empty refresh_token is still written. The second case
  // saves over the first, so nothing of "at-1" may remain.
  const Case cases[] = {
      {{"at-1", "rt-1", 7200, "bearer", "all", 1800007140},
       R"({"access_token":"at-1","refresh_token":"rt-1","expires_in":7200,"token_type":"bearer","scope":"all","expires_at":1800007140})"},
      {{"at-2", "", 60, "bearer", "", 5},
       R"({"access_token":"at-2","refresh_token":"","expires_in":60,"token_type":"bearer","expires_at":5})"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(store_->Save(c.tokens).has_value());
    // Read through the vault and not through store_, so that a mistake made alike in Save and Load
    // cannot cancel itself out.
    auto raw = vault_->Load("auth.tokens");
    ASSERT_TRUE(raw.has_value());
    EXPECT_EQ(*raw, c.stored);
    auto back = store_->Load();
    ASSERT_TRUE(back.has_value()) << back.error().Text();
    EXPECT_EQ(*back, c.tokens);
  }
}

TEST_F(VaultTokenStoreTest, NoSessionForMissingItemOrEmptyAccessToken) {
  auto missing = store_->Load();
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().SameAs(ErrNoSession()));
  EXPECT_EQ(missing.error().Text(), "auth: no local session");

  // The item is present and parses, and even has a refresh token, but the access token alone
  // decides whether there is a session.
  ASSERT_TRUE(vault_->Save("auth.tokens", R"({"access_token":"","refresh_token":"rt"})").has_value());
  auto empty = store_->Load();
  ASSERT_FALSE(empty.has_value());
  EXPECT_TRUE(empty.error().SameAs(ErrNoSession()));
}

TEST_F(VaultTokenStoreTest, UnreadableSessionIsTheVaultsErrorNotNoSession) {
  ASSERT_TRUE(store_->Save({"at", "rt", 1, "bearer", "", 0}).has_value());
  // Another master key: the item no longer opens.
  securestore::MemoryKeyStore other_keys;
  ASSERT_TRUE(securestore::ResetMasterKey(dir_).has_value());
  auto reopened = securestore::Open(dir_, other_keys);
  ASSERT_TRUE(reopened.has_value());
  // A missing item would give ErrNoSession, so the two checks that follow also show that the item
  // is still there after the reset.
  auto under_new_key = NewVaultTokenStore(*reopened)->Load();
  ASSERT_FALSE(under_new_key.has_value());
  EXPECT_FALSE(under_new_key.error().Is(ErrNoSession()));
  // rfind with start 0 can match at the very beginning and nowhere else, so this is a "starts
  // with" test. The rest of the text is left open.
  EXPECT_EQ(under_new_key.error().Text().rfind("securestore: ", 0), 0u) << under_new_key.error().Text();

  // A stored member of the wrong type.
  ASSERT_TRUE(vault_->Save("auth.tokens", R"({"access_token":"at","expires_in":"soon"})").has_value());
  // Here the item opens, and the failure comes one stage later: "soon" is no number for
  // expires_in. One bad member fails the whole load, although the access token "at" is fine.
  auto wrong_type = store_->Load();
  ASSERT_FALSE(wrong_type.has_value());
  EXPECT_FALSE(wrong_type.error().Is(ErrNoSession()));
  EXPECT_EQ(wrong_type.error().Text().rfind("securestore: deserialize failed: ", 0), 0u) << wrong_type.error().Text();
}

// Whether a session is stored, as a sign-in asks it: a session file that is there but cannot be
// read is an error naming it, never "no session"; one that no longer opens is none, and a new
// sign-in replaces it, but it is told from none stored at all.
TEST_F(VaultTokenStoreTest, StoredSessionTellsAFileThatCannotBeReadFromNone) {
  // The manager shares store_, so what a case does to the item file shows in its answers. Names
  // under .invalid are reserved and do not resolve, so no real gateway can be involved.
  auto manager = NewManager("https://gateway.invalid", "/token", "id", "secret", store_);
  // A session sealed under the master key of another data directory.
  std::string foreign;
  {
    // The other vault and its key store end with this block; what outlives them is the sealed file
    // content, copied raw with ReadFile.
    securestore::MemoryKeyStore other_keys;
    auto other = securestore::Open(JoinPath(root_, "other"), other_keys);
    ASSERT_TRUE(other.has_value());
    ASSERT_TRUE(NewVaultTokenStore(*other)->Save({"at", "rt", 1, "bearer", "", 0}).has_value());
    auto sealed = ReadFile(JoinPath(root_, "other", "auth.tokens"));
    ASSERT_TRUE(sealed.has_value());
    foreign = *sealed;
  }
  // A damaged session: none for StoredSession, told apart by CheckStoredSession.
  enum class Damage { kNone, kContent, kDecryption };
  struct Case {
    const char* name;
    // Run inside the loop, not while the list is built, because every case needs the item path to
    // itself.
    std::function<void()> arrange;
    std::optional<bool> stored;  // nullopt: the error of a file that cannot be read
    // Compared only when stored holds a value; an unreadable file ends in an error and has no
    // damage to report.
    Damage damage = Damage::kNone;
  };
  // The lambdas capture by reference and use the fixture and foreign, so they must run before this
  // test returns. Note that an emptied file counts as damaged content, unlike a file that is
  // absent.
  std::vector<Case> cases = {
      {"nothing stored", [] {}, false},
      {"a session", [&] { ASSERT_TRUE(store_->Save({"at", "rt", 1, "bearer", "", 0}).has_value()); }, true},
      {"an empty access token",
       [&] { ASSERT_TRUE(vault_->Save("auth.tokens", R"({"access_token":""})").has_value()); }, false},
      {"damaged", [&] { ASSERT_TRUE(WriteFileAtomic(ItemPath(), "{nope").has_value()); }, false, Damage::kContent},
      {"emptied", [&] { ASSERT_TRUE(WriteFileAtomic(ItemPath(), "").has_value()); }, false, Damage::kContent},
      {"sealed under another master key", [&] { ASSERT_TRUE(WriteFileAtomic(ItemPath(), foreign).has_value()); }, false,
       Damage::kDecryption},
      {"a folder in its place", [&] { ASSERT_TRUE(MakeDirs(ItemPath()).has_value()); }, std::nullopt},
      {"a named pipe in its place", [&] { ASSERT_EQ(::mkfifo(ItemPath().c_str(), 0600), 0); }, std::nullopt},
  };
  // Root reads files of any mode.
  if (::geteuid() != 0) {
    cases.push_back({"no read permission",
                     [&] {
                       ASSERT_TRUE(store_->Save({"at", "rt", 1, "bearer", "", 0}).has_value());
                       ASSERT_EQ(::chmod(ItemPath().c_str(), 0), 0);
                     },
                     std::nullopt});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous case may have left a file, a folder or a pipe here. Without the removal, mkfifo
    // would fail on the existing path, and "nothing stored" would hold just for the first case.
    ASSERT_TRUE(RemoveAll(ItemPath()).has_value());
    // An ASSERT inside a lambda leaves the lambda alone. This wrapper makes such a failure end the
    // test, so the checks do not run on a half-arranged case.
    ASSERT_NO_FATAL_FAILURE(c.arrange());
    // A plain blocking open of a pipe for reading waits for a writer, and there is none, so the
    // pipe case would hang here if the file were opened that way.
    auto stored = manager->StoredSession();
    auto checked = manager->CheckStoredSession();
    // HasSession gives a bare bool and cannot carry an error, so an unreadable file reads as false
    // there.
    EXPECT_EQ(manager->HasSession(), c.stored.value_or(false));
    if (c.stored) {
      ASSERT_TRUE(stored.has_value()) << stored.error().Text();
      EXPECT_EQ(*stored, *c.stored);
      ASSERT_TRUE(checked.has_value()) << checked.error().Text();
      EXPECT_EQ(checked->present, *c.stored);
      // This is what parts "nothing stored" from "damaged": both have present == false, but the
      // second also fills damaged.
      ASSERT_EQ(checked->damaged.has_value(), c.damage != Damage::kNone);
      if (checked->damaged) {
        const auto* damaged = checked->damaged->As<securestore::DamagedItem>();
        ASSERT_NE(damaged, nullptr) << checked->damaged->Text();
        EXPECT_EQ(damaged->path, ItemPath());
        // Content that is not a sealed item, such as "{nope" or no bytes at all, fails before
        // decryption; the foreign item is well formed and fails at it.
        EXPECT_EQ(damaged->failed_at_decryption, c.damage == Damage::kDecryption);
      }
      continue;
    }
    ASSERT_FALSE(stored.has_value());
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error().Text(), stored.error().Text());
    EXPECT_FALSE(stored.error().Is(ErrNoSession()));
    const auto* unreadable = stored.error().As<securestore::UnreadableFile>();
    ASSERT_NE(unreadable, nullptr) << stored.error().Text();
    EXPECT_EQ(unreadable->path, ItemPath());
    // The reason after the path comes from the system and differs between a folder, a pipe and a
    // missing permission, so the comparison stops before it.
    EXPECT_EQ(stored.error().Text().rfind("securestore: read item failed: open " + ItemPath() + ": ", 0), 0u)
        << stored.error().Text();
  }
}

TEST_F(VaultTokenStoreTest, ClearRemovesTheSessionAndToleratesNone) {
  // Nothing has been saved yet: clearing an absent session is a success, so callers need not ask
  // first.
  ASSERT_TRUE(store_->Clear().has_value());
  ASSERT_TRUE(store_->Save({"at", "rt", 1, "bearer", "", 0}).has_value());
  ASSERT_TRUE(store_->Clear().has_value());
  EXPECT_FALSE(PathExists(ItemPath()));
  EXPECT_TRUE(store_->Load().error().SameAs(ErrNoSession()));
}

TEST_F(VaultTokenStoreTest, WriteFailuresAreWrapped) {
  // A folder with content where the item file belongs: it can be neither replaced nor removed.
  ASSERT_TRUE(MakeDirs(ItemPath()).has_value());
  ASSERT_TRUE(WriteFileAtomic(JoinPath(ItemPath(), "keep"), "x").has_value());
  auto saved = store_->Save({"at", "rt", 1, "bearer", "", 0});
  ASSERT_FALSE(saved.has_value());
  // The text has two layers: the store names its own operation, then the vault's error follows.
  EXPECT_EQ(saved.error().Text().rfind("auth: save token failed: securestore: ", 0), 0u) << saved.error().Text();
  auto cleared = store_->Clear();
  ASSERT_FALSE(cleared.has_value());
  EXPECT_EQ(cleared.error().Text().rfind("auth: clear token failed: securestore: ", 0), 0u) << cleared.error().Text();
}

}  // namespace
}  // namespace qb::auth
