/*
 * Checks the key stores that keep the vault's wrapping key, first the key-file store alone and
 * then the system store that falls back to it. Tests work in a temporary folder and follow one
 * path: a store makes or finds a key, Open protects a vault's master key with it, and a later
 * store or vault object must read the same data back. Failure tests damage or withhold the key and
 * check both the error and that files on disk were left alone. Creation is also raced between
 * threads, inside a child process that is refused hard links, and with placement calls replaced by
 * hooks.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "base/files.h"
#include "base/json.h"
#include "base/place_file.h"
#include "logging/logger.h"
#include "securestore/key_file_store.h"
#include "securestore/memory_key_store.h"
#include "securestore/secret_service_store.h"
#include "securestore/system_key_store.h"
#include "securestore/vault.h"
#include "no_hard_links.h"
#include "test_support.h"

namespace qb::securestore {
namespace {

using KeyFileTest = testsupport::TempDirTest;

TEST_F(KeyFileTest, CreatesTheKeyOnceAndFindsItByIdOnly) {
  const std::string path = JoinPath(root_, "config", "keys", "wrap.key");
  KeyFileKeyStore store(path);
  auto first = store.CurrentKey();
  ASSERT_TRUE(first.has_value()) << first.error().Text();
  EXPECT_EQ(first->backend, "key-file");
  EXPECT_EQ(first->key.size(), 32u);
  EXPECT_FALSE(first->id.empty());
  EXPECT_EQ(Mode(path), 0600u);
  EXPECT_EQ(Mode(DirName(path)), 0700u);

  // A second store object on the same path has only the file to go by, so equal id and key show
  // that CurrentKey read the file instead of making another key.
  KeyFileKeyStore again(path);
  auto second = again.CurrentKey();
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->id, first->id);
  EXPECT_EQ(second->key, first->key);
  EXPECT_EQ(again.FindKey("key-file", first->id).value_or(""), first->key);

  // The two ways a lookup can miss: the right backend with a foreign id, and the right id under a
  // foreign backend. Each has its own message. The id pointer borrows from first, which outlives
  // the loop.
  struct Case {
    const char* backend;
    const char* id;
    std::string want;
  } misses[] = {
      {"key-file", "0000",
       "securestore: key file " + path + " keeps wrapping key " + Quote(first->id) + ", not \"0000\""},
      {"secret-service", first->id.c_str(),
       "securestore: vault.key is protected by the \"secret-service\" credential store, not by \"key-file\""},
  };
  for (const auto& c : misses) {
    SCOPED_TRACE(c.backend);
    auto r = again.FindKey(c.backend, c.id);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Text(), c.want);
  }

  // CurrentKey creates a missing file, but FindKey must not: a newly made key could not open
  // anything protected by the one being looked for.
  const std::string absent = JoinPath(root_, "elsewhere", "wrap.key");
  auto r = KeyFileKeyStore(absent).FindKey("key-file", first->id);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "securestore: key file " + absent + " not found");
  EXPECT_FALSE(PathExists(absent)) << "finding a key never creates one";
}

TEST_F(KeyFileTest, ProcessesCreatingTheKeyAtOnceAgreeOnOne) {
  const std::string path = JoinPath(root_, "keys", "wrap.key");
  // Sized up front and never grown, so each thread can write its own element without a lock.
  std::vector<std::string> keys(8);
  {
    // The jthreads join when this block ends, so the results are read only after every thread has
    // finished.
    std::vector<std::jthread> threads;
    for (size_t i = 0; i < keys.size(); ++i)
      threads.emplace_back([&, i] {
        KeyFileKeyStore store(path);
        auto k = store.CurrentKey();
        // Id and key go into one string, so a difference in either one fails the comparison below.
        keys[i] = k ? k->id + ":" + HexEncode(k->key) : k.error().Text();
      });
  }
  for (const auto& k : keys) EXPECT_EQ(k, keys[0]);
}

TEST_F(KeyFileTest, DamagedKeyFileIsReportedAndNeverReplaced) {
  const std::string path = JoinPath(root_, "wrap.key");
  // From plainly broken to nearly right: text that is not JSON, a missing key member, a key member
  // that is present but not acceptable, and both members empty.
  const char* contents[] = {"garbage", R"({"id":"abc"})", R"({"id":"abc","key":"c2hvcnQ="})", R"({"id":"","key":""})"};
  for (const char* content : contents) {
    SCOPED_TRACE(content);
    ASSERT_TRUE(WriteFileAtomic(path, content).has_value());
    KeyFileKeyStore store(path);
    auto current = store.CurrentKey();
    ASSERT_FALSE(current.has_value());
    // rfind with position 0 tests for a prefix. The reason after "invalid: " is left open because
    // it may differ between the contents.
    EXPECT_EQ(current.error().Text().rfind("securestore: key file " + path + " invalid: ", 0), 0u)
        << current.error().Text();
    EXPECT_FALSE(store.FindKey("key-file", "abc").has_value());
    // Read after both CurrentKey and FindKey, so neither of them may have rewritten the damaged
    // file.
    EXPECT_EQ(Read(path), content);
  }
}

TEST_F(KeyFileTest, AResetKeepsADamagedKeyFileUnderANewNameAndMakesANewOne) {
  const std::string path = JoinPath(root_, "keys", "wrap.key");
  // The folder exists but the file does not, so the first call below meets a missing key file
  // rather than a missing folder.
  ASSERT_TRUE(MakeDirs(DirName(path)).has_value());
  KeyFileKeyStore store(path);

  // Nothing to replace: no file, then a sound one.
  auto none = store.ReplaceDamagedKey("20261217-101500");
  ASSERT_TRUE(none.has_value()) << none.error().Text();
  // The result has two layers: the outer one says whether the call succeeded, the inner one is
  // empty when there was nothing to replace.
  EXPECT_FALSE(*none);
  EXPECT_FALSE(PathExists(path));
  auto sound = store.CurrentKey();
  ASSERT_TRUE(sound.has_value());
  const std::string sound_content = Read(path);
  auto kept_sound = store.ReplaceDamagedKey("20261217-101500");
  ASSERT_TRUE(kept_sound.has_value());
  EXPECT_FALSE(*kept_sound);
  EXPECT_EQ(Read(path), sound_content);

  // Damaged twice within the same second: each kept under its own name, none overwritten.
  for (const std::string& want : {path + "-damaged-20261217-101500", path + "-damaged-20261217-101500-2"}) {
    SCOPED_TRACE(want);
    // The closing brace is left out, which makes this invalid JSON. The wanted name is part of the
    // text, so each round's content is different and the read of the kept file shows that this
    // round's damage was moved there.
    const std::string damaged = "{\"id\":\"" + want + "\"";
    ASSERT_TRUE(WriteFileAtomic(path, damaged).has_value());
    auto replaced = store.ReplaceDamagedKey("20261217-101500");
    ASSERT_TRUE(replaced.has_value()) << replaced.error().Text();
    ASSERT_TRUE(*replaced);
    EXPECT_EQ((*replaced)->kept_as, want);
    EXPECT_EQ((*replaced)->replacement, path);
    EXPECT_EQ(Read(want), damaged);
    auto fresh = store.CurrentKey();
    ASSERT_TRUE(fresh.has_value()) << fresh.error().Text();
    // Compared with the key from before any damage: a reset has to give a new key, not bring the
    // old one back.
    EXPECT_NE(fresh->id, sound->id);
    EXPECT_EQ(Mode(path), 0600u);
  }
}

// The names in `dir`, sorted.
std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  // With an error code passed in, a folder that cannot be opened gives an empty list instead of an
  // exception. The order of directory entries is unspecified, hence the sort.
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// The user's configuration folder may lie on a disk that makes no hard links (vfat or exFAT on a
// USB stick, some network and FUSE file systems), some of which know no no-replace rename
// either: the key file is made there all the same, owner-only, one key for every process that
// makes it at once, and a reset keeps a damaged one aside there.
TEST_F(KeyFileTest, KeyFileIsMadeAndKeptAsideWhereHardLinksAreRefused) {
  struct Case {
    const char* name;
    bool refuse_no_replace_rename;
  };
  const Case cases[] = {
      {"no hard links", false},
      {"no hard links, no RENAME_NOREPLACE", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own folders; otherwise the second would find the key file made by the
    // first and create nothing.
    const std::string keys = JoinPath(root_, c.refuse_no_replace_rename ? "copy" : "rename", "keys");
    const std::string path = JoinPath(keys, "vault-wrapping.key");
    const std::string damaged = JoinPath(root_, c.refuse_no_replace_rename ? "copy" : "rename", "damaged", "wrap.key");
    // Prepared in the parent, before the child's refusals apply, so that only the store's own
    // calls run under them.
    ASSERT_TRUE(MakeDirs(DirName(damaged)).has_value());
    ASSERT_TRUE(WriteFileAtomic(damaged, "damaged").has_value());

    // The child is a separate process, so a failed expectation in it would not reach this test. It
    // therefore returns everything as text: "made" with four ids or error texts, then a line
    // starting with "aside" that holds the kept name, an error or "nothing".
    auto child = testsupport::WithoutHardLinks(c.refuse_no_replace_rename, [&] {
      std::vector<std::string> made(4);
      {
        std::vector<std::jthread> threads;
        for (size_t i = 0; i < made.size(); ++i)
          threads.emplace_back([&, i] {
            auto k = KeyFileKeyStore(path).CurrentKey();
            made[i] = k ? k->id : k.error().Text();
          });
      }
      std::string text = "made";
      for (const auto& m : made) text += " " + m;
      auto replaced = KeyFileKeyStore(damaged).ReplaceDamagedKey("20261217-101500");
      if (!replaced) return text + "\naside " + replaced.error().Text();
      if (!*replaced) return text + "\naside nothing";
      return text + "\naside " + (*replaced)->kept_as;
    });
    // A machine that cannot set up the refusal skips the test, while a child that crashed or hung
    // fails it.
    if (!child.unavailable.empty()) GTEST_SKIP() << child.unavailable;
    ASSERT_TRUE(child.text.has_value()) << child.failure;

    // The parent reads the file the child left behind. Its id must appear four times in the
    // child's text, once for each thread.
    auto made = KeyFileKeyStore(path).CurrentKey();
    ASSERT_TRUE(made.has_value()) << made.error().Text();
    EXPECT_EQ(*child.text, "made " + made->id + " " + made->id + " " + made->id + " " + made->id +
                               "\naside " + damaged + "-damaged-20261217-101500");
    EXPECT_EQ(Mode(path), 0600u);
    EXPECT_EQ(Names(keys), std::vector<std::string>{"vault-wrapping.key"}) << "nothing left beside the key file";
    EXPECT_EQ(Read(damaged + "-damaged-20261217-101500"), "damaged");
    // Listed before CurrentKey is called on this path, since that call would itself create a
    // missing file. The wrap.key seen here was therefore put there by the reset.
    EXPECT_EQ(Names(DirName(damaged)), (std::vector<std::string>{"wrap.key", "wrap.key-damaged-20261217-101500"}));
    auto fresh = KeyFileKeyStore(damaged).CurrentKey();
    EXPECT_TRUE(fresh.has_value()) << "a new key file took the damaged one's place";
    EXPECT_EQ(Mode(damaged), 0600u);
  }
}

#ifdef QB_TEST_HOOKS
// Another process makes the key file while this one gives its own key file its name, where
// links are refused: the other's file stays and its key is the one both use.
TEST_F(KeyFileTest, AKeyFileMadeMeanwhileWinsWhereHardLinksAreRefused) {
  const std::string path = JoinPath(root_, "keys", "wrap.key");
  const std::string other_path = JoinPath(root_, "other", "wrap.key");
  // Made before the hooks are installed, so the competing key file comes about by the ordinary
  // calls.
  auto other = KeyFileKeyStore(other_path).CurrentKey();
  ASSERT_TRUE(other.has_value());
  const std::string other_file = Read(other_path);
  for (bool refuse_rename : {false, true}) {
    SCOPED_TRACE(refuse_rename ? "copied" : "renamed");
    // Clears the key file of the previous round, so that CurrentKey has to create one again.
    ASSERT_TRUE(RemoveAll(DirName(path)).has_value());
    PlacementCallsForTest calls;
    // Writes the other file at the target name and only then reports EPERM. The name is thus
    // already taken when the store turns to its next way of placing the file, which must not
    // overwrite it.
    calls.link = [&](const std::string&, const std::string& to) {
      EXPECT_TRUE(WriteFileAtomic(to, other_file).has_value());
      return EPERM;
    };
    // With the rename refused as well, placement has to go on to the way the "copied" label names.
    if (refuse_rename) calls.rename_no_replace = [](const std::string&, const std::string&) { return EINVAL; };
    // Lives until the end of the round, so the hooks are in place while CurrentKey runs.
    ScopedPlacementCallsForTest scoped(std::move(calls));
    auto current = KeyFileKeyStore(path).CurrentKey();
    ASSERT_TRUE(current.has_value()) << current.error().Text();
    EXPECT_EQ(current->id, other->id);
    EXPECT_EQ(current->key, other->key);
    EXPECT_EQ(Read(path), other_file);
    EXPECT_EQ(Names(DirName(path)), std::vector<std::string>{"wrap.key"});
  }
}
#endif

TEST_F(KeyFileTest, VaultProtectedForAnotherUserDoesNotOpen) {
  KeyFileKeyStore alice(JoinPath(root_, "alice", "wrap.key"));
  KeyFileKeyStore bob(JoinPath(root_, "bob", "wrap.key"));
  {
    // The inner block closes this vault before the other store tries the same data directory.
    auto v = Open(dir_, alice);
    ASSERT_TRUE(v.has_value()) << v.error().Text();
    ASSERT_TRUE(v->Save("auth.tokens", "alice's session").has_value());
  }
  auto v = Open(dir_, bob);
  ASSERT_FALSE(v.has_value());
  EXPECT_TRUE(v.error().Is(ErrMasterKeyUnavailable())) << v.error().Text();
  // Opening a vault that already has a master key only looks for its wrapping key; no key file may
  // appear for the second store.
  EXPECT_FALSE(PathExists(bob.Path()));
  // The failed attempt must leave the vault as it was, so the first store still opens it and reads
  // the saved value.
  auto again = Open(dir_, alice);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->Load("auth.tokens").value_or("<error>"), "alice's session");
}

// The process's own store on a machine without a Secret Service: the session bus points at a
// socket that does not exist, and the configuration directory is a throw-away folder.
class SystemKeyStoreTest : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // Both values are remembered before they are changed, or TearDown would put the test's own
    // values back.
    Remember("DBUS_SESSION_BUS_ADDRESS");
    Remember("XDG_CONFIG_HOME");
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + JoinPath(root_, "no-bus")).c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", JoinPath(root_, "config").c_str(), 1);
    // Guard: nothing below may ever reach the keyring of the person running the tests.
    ASSERT_FALSE(SecretServiceKeyStore().Connect().has_value());
    key_file_ = JoinPath(root_, "config", "FolioScribe-Literature-Sync-Tool-Keys", "vault-wrapping.key");
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      // A variable that was unset is unset again; setting it to an empty string would not be the
      // same state.
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
    TempDirTest::TearDown();
  }
  void Remember(const char* name) {
    // The text is copied because a later setenv may invalidate the pointer that getenv returned.
    const char* v = std::getenv(name);
    saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
  }
  static std::vector<std::string> WarnLines(const logging::CaptureLog& log) {
    std::vector<std::string> out;
    for (const auto& line : log.Lines())
      if (line.find(" level=WARN ") != std::string::npos) out.push_back(line);
    return out;
  }

  std::string key_file_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(SystemKeyStoreTest, WithoutSecretServiceTheKeyFileIsUsedWithOneWarning) {
  {
    logging::CaptureLog log;
    auto store = NewSystemKeyStore();
    auto v = Open(dir_, *store);
    ASSERT_TRUE(v.has_value()) << v.error().Text();
    ASSERT_TRUE(v->Save("auth.tokens", "headless session").has_value());
    // A second vault through the same store object must not add a warning: the count below is one
    // for the store, not one for each Open.
    ASSERT_TRUE(Open(JoinPath(root_, "second-data"), *store).has_value());

    auto warnings = WarnLines(log);
    ASSERT_EQ(warnings.size(), 1u) << log.Text();
    EXPECT_NE(warnings[0].find("msg=\"vault wrapping key kept in a file instead of the secret service\""),
              std::string::npos);
    EXPECT_NE(warnings[0].find("path=" + key_file_), std::string::npos) << warnings[0];
  }
  EXPECT_EQ(Mode(key_file_), 0600u);
  auto recorded = json::Parse(Read(MasterKeyPath(dir_)));
  ASSERT_TRUE(recorded.has_value());
  // The vault records which backend holds its wrapping key, which lets a later lookup refuse the
  // wrong one.
  EXPECT_EQ((*recorded)["backend"], "key-file");

  logging::CaptureLog log;
  auto store = NewSystemKeyStore();
  auto v = Open(dir_, *store);
  ASSERT_TRUE(v.has_value()) << v.error().Text();
  EXPECT_EQ(v->Load("auth.tokens").value_or("<error>"), "headless session");
  EXPECT_EQ(WarnLines(log).size(), 1u) << "the next process says again where its key comes from";
}

TEST_F(SystemKeyStoreTest, AResetOpensTheVaultAgainWhenTheKeyFileWasDamaged) {
  {
    auto store = NewSystemKeyStore();
    ASSERT_TRUE(Open(dir_, *store).has_value());
  }
  ASSERT_TRUE(WriteFileAtomic(key_file_, "not a key").has_value());
  auto store = NewSystemKeyStore();
  auto locked = Open(dir_, *store);
  ASSERT_FALSE(locked.has_value());
  EXPECT_TRUE(locked.error().Is(ErrMasterKeyUnavailable())) << locked.error().Text();

  // The reset: the master key goes, the damaged key file is kept aside, and a new one is made.
  ASSERT_TRUE(ResetMasterKey(dir_).has_value());
  // Both steps of the reset are needed. A new wrapping key alone would not open a master key
  // protected by the old one, and removing the master key alone would leave Open facing the
  // damaged file.
  auto replaced = store->ReplaceDamagedKey("20261217-101500");
  ASSERT_TRUE(replaced.has_value()) << replaced.error().Text();
  ASSERT_TRUE(*replaced);
  EXPECT_EQ((*replaced)->kept_as, key_file_ + "-damaged-20261217-101500");
  EXPECT_EQ(Read((*replaced)->kept_as), "not a key");
  auto reopened = Open(dir_, *store);
  ASSERT_TRUE(reopened.has_value()) << reopened.error().Text();
  ASSERT_TRUE(reopened->Save("auth.tokens", "new session").has_value());
  // A fresh store object shows that the new key was written to disk and not just held by the store
  // used above.
  EXPECT_EQ(Open(dir_, *NewSystemKeyStore())->Load("auth.tokens").value_or("<error>"), "new session");
}

TEST_F(SystemKeyStoreTest, KeyProtectedThroughTheSecretServiceIsNeverHandedToTheKeyFile) {
  // An in-memory store under the backend name "secret-service" gives a vault whose record names
  // that backend, without needing a real one.
  MemoryKeyStore desktop("secret-service");
  ASSERT_TRUE(Open(dir_, desktop).has_value());
  // Despite the variable's name, this is the vault's master key file, not the wrapping key file.
  const std::string key_file_content = Read(MasterKeyPath(dir_));

  logging::CaptureLog log;
  auto store = NewSystemKeyStore();
  auto v = Open(dir_, *store);
  ASSERT_FALSE(v.has_value());
  EXPECT_TRUE(v.error().Is(ErrMasterKeyUnavailable())) << v.error().Text();
  EXPECT_NE(v.error().Text().find("secret service unreachable"), std::string::npos) << v.error().Text();
  EXPECT_EQ(Read(MasterKeyPath(dir_)), key_file_content);
  EXPECT_FALSE(PathExists(key_file_));
  // The warning belongs to using the key file, and here the store must fail without turning to it.
  EXPECT_TRUE(WarnLines(log).empty()) << log.Text();
}

}  // namespace
}  // namespace qb::securestore
