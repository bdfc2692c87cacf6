// The vault against a real Secret Service (gnome-keyring). Runs only inside
// secret_service_session.sh, which starts a private session bus and a keyring in a throw-away
// home; anywhere else the test refuses to touch the bus.
#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/crypto.h"
#include "base/files.h"
#include "base/json.h"
#include "base/strings.h"
#include "logging/logger.h"
#include "securestore/system_key_store.h"
#include "securestore/vault.h"

namespace qb::securestore {
namespace {

// The wrapper started the keyring daemon without any keyring.
bool WithoutKeyring() { return Getenv("QB_SECRET_SERVICE_KEYRING") == "none"; }

// Empty when the process runs inside the wrapper's private session, else why not.
std::string WhyNotPrivateSession() {
  std::string root = Getenv("QB_SECRET_SERVICE_TEST_ROOT");
  std::string bus = Getenv("DBUS_SESSION_BUS_ADDRESS");
  if (root.empty() || !IsAbsPath(root)) return "QB_SECRET_SERVICE_TEST_ROOT is not set";
  // The slash after the root matters: with root /tmp/a, a bus below /tmp/a-other does not match.
  if (!HasPrefix(bus, "unix:path=" + root + "/bus/")) return "the session bus is not the wrapper's private bus: " + bus;
  for (const char* var : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"})
    if (!HasPrefix(Getenv(var), root + "/")) return std::string(var) + " is not inside the throw-away folder";
  const bool login = PathExists(JoinPath(Getenv("XDG_DATA_HOME"), "keyrings", "login.keyring"));
  // Equal values mean a mismatch: true and true is a session meant to have no keyring that has
  // one, false and false is a session that should have one but does not.
  if (WithoutKeyring() == login) return login ? "a keyring exists in a session without one" : "the throw-away keyring was not created";
  return "";
}

// What a shell command prints, and whether it succeeded.
std::pair<bool, std::string> RunCommand(const std::string& command) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return {false, ""};
  std::string out;
  char buf[4096];
  while (size_t n = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
  // pclose waits for the command and gives its exit status, so success means that the shell ended
  // with 0.
  return {::pclose(pipe) == 0, out};
}

// Gives "" when the text does not parse or has no such string member, so callers can compare the
// result directly without a crash on a missing file's empty content.
std::string Member(const std::string& key_file, const char* name) {
  auto doc = json::Parse(key_file);
  auto value = doc ? json::StringMember(*doc, name) : std::nullopt;
  return value.value_or("");
}

// Locks the default keyring the way a screen lock or the user would.
void LockDefaultKeyring() {
  // Returns nothing because the ASSERT macros leave by a plain return, which works only in a void
  // function.
  GError* error = nullptr;
  SecretService* service = secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_NONE, nullptr, &error);
  ASSERT_NE(service, nullptr) << (error ? error->message : "");
  SecretCollection* collection =
      secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
  ASSERT_NE(collection, nullptr) << (error ? error->message : "");
  // The list only borrows the collection: g_list_free releases the list's nodes, and the
  // collection's own reference is dropped at the end.
  GList* objects = g_list_append(nullptr, collection);
  gint locked = secret_service_lock_sync(service, objects, nullptr, nullptr, &error);
  g_list_free(objects);
  // The call returns how many objects it locked, so 1 means the one collection passed in.
  EXPECT_EQ(locked, 1) << (error ? error->message : "");
  EXPECT_TRUE(secret_collection_get_locked(collection));
  if (error) g_error_free(error);
  g_object_unref(collection);
  g_object_unref(service);
}

TEST(SecretService, VaultLifecycleAgainstARealKeyring) {
  // The order of these checks matters. A run outside the wrapper or with the other kind of session
  // is skipped, but one that claims to be in the wrapper and does not match its private layout
  // fails before any store is made.
  if (Getenv("QB_SECRET_SERVICE_TEST_ROOT").empty()) GTEST_SKIP() << "runs only from secret_service_session.sh";
  if (WithoutKeyring()) GTEST_SKIP() << "needs the session's login keyring";
  std::string why = WhyNotPrivateSession();
  ASSERT_EQ(why, "") << "refusing to touch a keyring that may not be a throw-away one";

  const std::string root = Getenv("QB_SECRET_SERVICE_TEST_ROOT");
  const std::string dir_a = JoinPath(root, "data-a"), dir_b = JoinPath(root, "data-b");
  const std::string key_folder = JoinPath(Getenv("XDG_CONFIG_HOME"), "FolioScribe-Literature-Sync-Tool-Keys");
  // Set in the first block and compared in later ones. The blocks build on each other's state in
  // the keyring and data directories, so they must stay in this order.
  std::string key_id;

  {
    SCOPED_TRACE("first open creates the wrapping key in the keyring, without a warning");
    logging::CaptureLog log;
    auto store = NewSystemKeyStore();
    auto vault = Open(dir_a, *store);
    ASSERT_TRUE(vault.has_value()) << vault.error().Text();
    ASSERT_TRUE(vault->Save("auth.tokens", "desktop session").has_value());
    EXPECT_EQ(log.Text().find("level=WARN"), std::string::npos) << log.Text();
    // This is the content of the vault's master key file, which names the backend and the id of
    // the wrapping key.
    std::string key_file = ReadFile(MasterKeyPath(dir_a)).value_or("");
    EXPECT_EQ(Member(key_file, "backend"), "secret-service");
    key_id = Member(key_file, "key_id");
    ASSERT_FALSE(key_id.empty());
    EXPECT_FALSE(PathExists(key_folder)) << "the key file is only for machines without a Secret Service";

    // Asks the keyring through a separate program, so the check does not depend on the store's own
    // reading code.
    auto [found, secret] = RunCommand("secret-tool lookup key-id " + key_id);
    ASSERT_TRUE(found) << "the keyring keeps no item for key id " << key_id;
    // The keyring holds the key as Base64 text. It is trimmed before decoding and must give 32
    // bytes, the same size as a key from the key file.
    EXPECT_EQ(Base64Decode(TrimSpace(secret)).value_or("").size(), 32u);
  }
  {
    SCOPED_TRACE("a new process reads the same keys back; a second data directory shares the wrapping key");
    auto store = NewSystemKeyStore();
    auto vault = Open(dir_a, *store);
    ASSERT_TRUE(vault.has_value()) << vault.error().Text();
    EXPECT_EQ(vault->Load("auth.tokens").value_or("<error>"), "desktop session");
    ASSERT_TRUE(Open(dir_b, *store).has_value());
    // The second directory gets its own master key file, but the wrapping key named in it is the
    // one already in the keyring.
    EXPECT_EQ(Member(ReadFile(MasterKeyPath(dir_b)).value_or(""), "key_id"), key_id);
  }
  {
    SCOPED_TRACE("reset: a new master key under the same wrapping key");
    ASSERT_TRUE(ResetMasterKey(dir_a).has_value());
    auto store = NewSystemKeyStore();
    auto vault = Open(dir_a, *store);
    ASSERT_TRUE(vault.has_value()) << vault.error().Text();
    // The old entry is still stored, but encrypted under the master key that was removed. Load
    // must report that as an error and not as a missing value; saving again then replaces the
    // entry.
    auto old = vault->Load("auth.tokens");
    ASSERT_FALSE(old.has_value());
    EXPECT_TRUE(HasPrefix(old.error().Text(), "securestore: decrypt failed (key or data corrupt): "));
    ASSERT_TRUE(vault->Save("auth.tokens", "signed in again").has_value());
    EXPECT_EQ(vault->Load("auth.tokens").value_or("<error>"), "signed in again");
    EXPECT_EQ(Member(ReadFile(MasterKeyPath(dir_a)).value_or(""), "key_id"), key_id);
  }
  {
    SCOPED_TRACE("a locked keyring: unavailable, nothing created, no fallback to the key file");
    // Has to come last, since nothing in this test unlocks the keyring again.
    LockDefaultKeyring();
    const std::string before = ReadFile(MasterKeyPath(dir_a)).value_or("");
    auto store = NewSystemKeyStore();
    auto vault = Open(dir_a, *store);
    ASSERT_FALSE(vault.has_value());
    EXPECT_TRUE(vault.error().Is(ErrMasterKeyUnavailable())) << vault.error().Text();
    EXPECT_NE(vault.error().Text().find("locked"), std::string::npos) << vault.error().Text();
    EXPECT_EQ(ReadFile(MasterKeyPath(dir_a)).value_or(""), before);

    // The directory above already has a master key, so opening it needs an existing wrapping key.
    // This one is new, so Open would have to protect a fresh master key, and that must fail as
    // well without leaving a file behind.
    const std::string dir_c = JoinPath(root, "data-c");
    auto fresh = Open(dir_c, *store);
    ASSERT_FALSE(fresh.has_value());
    EXPECT_NE(fresh.error().Text().find("locked"), std::string::npos) << fresh.error().Text();
    EXPECT_FALSE(PathExists(MasterKeyPath(dir_c)));
    EXPECT_FALSE(PathExists(key_folder));
  }
}

// A desktop session whose Secret Service answers but was never given a keyring (no default,
// only the daemon's in-memory session collection): the key file keeps the wrapping key, as on
// a machine without a Secret Service, and the keyring is left untouched.
TEST(SecretService, ASessionWithoutAKeyringKeepsTheKeyInTheKeyFile) {
  if (Getenv("QB_SECRET_SERVICE_TEST_ROOT").empty()) GTEST_SKIP() << "runs only from secret_service_session.sh";
  // The reverse of the condition in the test above, so a given session runs just one of the two.
  if (!WithoutKeyring()) GTEST_SKIP() << "needs a session without a keyring";
  std::string why = WhyNotPrivateSession();
  ASSERT_EQ(why, "") << "refusing to touch a keyring that may not be a throw-away one";

  const std::string root = Getenv("QB_SECRET_SERVICE_TEST_ROOT");
  const std::string dir = JoinPath(root, "data");
  const std::string key_path =
      JoinPath(Getenv("XDG_CONFIG_HOME"), "FolioScribe-Literature-Sync-Tool-Keys", "vault-wrapping.key");
  {
    SCOPED_TRACE("first open: the key file, announced once");
    logging::CaptureLog log;
    auto store = NewSystemKeyStore();
    auto vault = Open(dir, *store);
    ASSERT_TRUE(vault.has_value()) << vault.error().Text();
    ASSERT_TRUE(vault->Save("auth.tokens", "desktop session").has_value());
    EXPECT_EQ(Member(ReadFile(MasterKeyPath(dir)).value_or(""), "backend"), "key-file");
    EXPECT_NE(log.Text().find("secret service has no default keyring"), std::string::npos) << log.Text();
    struct stat st {};
    ASSERT_EQ(::stat(key_path.c_str(), &st), 0) << "no key file at " << key_path;
    // The mask keeps only the permission bits, as st_mode also holds the file type.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Error output is merged in so that it shows in the failure message. The result is judged by
    // the text alone: an item of ours would be listed with its key-id attribute.
    auto [searched, items] = RunCommand("secret-tool search --all xdg:schema FolioScribe.LiteratureSync.WrappingKey 2>&1");
    EXPECT_EQ(items.find("key-id"), std::string::npos) << "nothing of ours goes into the keyring: " << items;
  }
  {
    SCOPED_TRACE("a new process reads the session back through the key file");
    auto store = NewSystemKeyStore();
    auto vault = Open(dir, *store);
    ASSERT_TRUE(vault.has_value()) << vault.error().Text();
    EXPECT_EQ(vault->Load("auth.tokens").value_or("<error>"), "desktop session");
  }
  {
    SCOPED_TRACE("a damaged key file is set aside only on a reset, as without a Secret Service");
    // Overwrites the key that the vault above depends on, so this block must stay after those that
    // open it.
    ASSERT_TRUE(WriteFileAtomic(key_path, "{not a key", 0600).has_value());
    auto store = NewSystemKeyStore();
    auto replaced = store->ReplaceDamagedKey("20260101-000000");
    ASSERT_TRUE(replaced.has_value()) << replaced.error().Text();
    // The first check was for the call's success; this one is for the inner optional, which is
    // empty when nothing was damaged.
    ASSERT_TRUE(replaced->has_value());
    EXPECT_EQ((*replaced)->kept_as, key_path + "-damaged-20260101-000000");
    EXPECT_EQ(ReadFile((*replaced)->kept_as).value_or(""), "{not a key");
  }
}

}  // namespace
}  // namespace qb::securestore
