/*
 * Tests the vault on real files: Open obtains or makes the master key in vault.key, wrapped by a
 * key store, and Save, Load and Delete work on one sealed file per item in the same folder. Tests
 * put known or broken content on disk with WriteRaw, act through the vault, then compare error
 * text, error type and the bytes left behind. Calling Open again on the same folder and store
 * stands for a restart of the program. The tests behind QB_TEST_HOOKS make writes fail halfway.
 */
#include "securestore/vault.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <regex>
#include <thread>
#include <vector>

#include "base/crypto.h"
#include "base/files.h"
#include "base/json.h"
#include "securestore/file_io.h"
#include "securestore/key_file_store.h"
#include "securestore/master_key.h"
#include "securestore/memory_key_store.h"
#include "securestore/unreadable_file.h"
#include "test_support.h"

namespace qb::securestore {
namespace {

using testsupport::OpenSealed;
using testsupport::SealItem;

class VaultTest : public testsupport::TempDirTest {
 protected:
  Vault MustOpen(KeyStore& store) {
    auto v = Open(dir_, store);
    EXPECT_TRUE(v.has_value()) << v.error().Text();
    // EXPECT only records the failure and ASSERT cannot be used in a function that returns a
    // value, so the program stops here rather than move out of an empty result.
    if (!v) std::abort();
    return std::move(*v);
  }
  Vault MustOpen() { return MustOpen(store_); }
  std::string KeyPath() const { return MasterKeyPath(dir_); }
  std::string ItemFile(const std::string& name) const { return JoinPath(dir_, name); }
  // Bypasses the vault. The folder is made here because tests also call this before the first
  // Open, when dir_ does not exist yet. A failed ASSERT leaves only this method, not the calling
  // test.
  void WriteRaw(const std::string& path, const std::string& content) {
    ASSERT_TRUE(MakeDirs(DirName(path)).has_value());
    ASSERT_TRUE(WriteFileAtomic(path, content).has_value());
  }

  MemoryKeyStore store_;
};

// Every key the file could be hiding in plain sight: each 32-byte window of the raw bytes and of
// each Base64 text member.
std::vector<std::string> CandidateKeys(const std::string& content) {
  std::vector<std::string> blobs = {content};
  if (auto doc = json::Parse(content); doc && doc->is_object())
    for (const auto& [k, v] : doc->items())
      if (v.is_string())
        if (auto raw = Base64Decode(v.get<std::string>())) blobs.push_back(*raw);
  std::vector<std::string> keys;
  // Adding to i rather than subtracting from size() keeps blobs under 32 bytes from wrapping
  // around: they give no window, while 48 bytes give 17, from offset 0 to 16.
  for (const auto& b : blobs)
    for (size_t i = 0; i + 32 <= b.size(); ++i) keys.push_back(b.substr(i, 32));
  return keys;
}

TEST_F(VaultTest, NewDirectoryGetsAProtectedKeyThatOpensAgain) {
  dir_ = JoinPath(root_, "nested", "data");
  {
    Vault vault = MustOpen();
    ASSERT_TRUE(vault.Save("auth.tokens", "session-secret").has_value());
  }
  EXPECT_EQ(Mode(dir_), 0700u);
  EXPECT_EQ(Mode(KeyPath()), 0600u);
  EXPECT_EQ(Mode(ItemFile("auth.tokens")), 0600u);

  std::string key_file = Read(KeyPath());
  EXPECT_NE(key_file.size(), 32u);
  std::string item = Read(ItemFile("auth.tokens"));
  // Twelve nonce bytes make exactly 16 Base64 characters without padding; the length of the data
  // varies, so up to two '=' are allowed there. The pattern also fixes the member order and rules
  // out spaces.
  EXPECT_TRUE(std::regex_match(item, std::regex(R"(\{"n":"[A-Za-z0-9+/]{16}","d":"[A-Za-z0-9+/]+={0,2}"\})"))) << item;
  auto doc = json::Parse(item);
  ASSERT_TRUE(doc.has_value());
  std::string nonce = *Base64Decode((*doc)["n"].get<std::string>());
  std::string sealed = *Base64Decode((*doc)["d"].get<std::string>());
  EXPECT_EQ(sealed.size(), std::string("session-secret").size() + 16);
  // Tries each candidate on the real item: GCM's tag check makes a success by chance practically
  // impossible, so one that opens it is the master key itself.
  for (const auto& candidate : CandidateKeys(key_file))
    ASSERT_FALSE(OpenSealed(candidate, nonce, sealed).has_value()) << "vault.key reveals the master key";

  Vault again = MustOpen();
  auto loaded = again.Load("auth.tokens");
  ASSERT_TRUE(loaded.has_value()) << loaded.error().Text();
  EXPECT_EQ(*loaded, "session-secret");
  EXPECT_EQ(Read(KeyPath()), key_file);
  EXPECT_EQ(store_.KeyCount(), 1u);
}

TEST_F(VaultTest, KeyInTheClearIsTakenOverAndRewrittenProtected) {
  std::string clear_key = RandomBytes(32);
  WriteRaw(KeyPath(), clear_key);
  // Sealed by SealItem rather than Save, so the item predates the vault's first Open and opens
  // only if that Open adopts these 32 bytes instead of making a new key.
  WriteRaw(ItemFile("auth.tokens"), SealItem(clear_key, R"({"access_token":"old"})"));

  {
    Vault vault = MustOpen();
    auto loaded = vault.Load("auth.tokens");
    ASSERT_TRUE(loaded.has_value()) << loaded.error().Text();
    EXPECT_EQ(*loaded, R"({"access_token":"old"})");
  }
  std::string rewritten = Read(KeyPath());
  EXPECT_NE(rewritten.size(), 32u);
  EXPECT_EQ(rewritten.find(clear_key), std::string::npos);
  EXPECT_EQ(Mode(KeyPath()), 0600u);

  Vault again = MustOpen();
  auto loaded = again.Load("auth.tokens");
  ASSERT_TRUE(loaded.has_value()) << loaded.error().Text();
  EXPECT_EQ(*loaded, R"({"access_token":"old"})");
  EXPECT_EQ(Read(KeyPath()), rewritten);
}

// Replaces one string member of a JSON object text.
std::string WithMember(const std::string& content, const std::string& name, const json::Json& value) {
  // Ordered, so the other members keep their places. `content` must be valid JSON, as parse throws
  // otherwise; a name that is absent is added at the end.
  nlohmann::ordered_json doc = nlohmann::ordered_json::parse(content);
  doc[name] = value;
  return doc.dump();
}

// Flips the lowest bit of the first sealed byte. Base64 and length stay valid, so nothing but the
// tag check can notice. Works on an item and on vault.key alike, since both keep their sealed
// bytes in "d".
std::string FlipSealedByte(const std::string& content) {
  auto doc = json::Parse(content);
  std::string d = *Base64Decode((*doc)["d"].get<std::string>());
  d[0] = static_cast<char>(d[0] ^ 1);
  return WithMember(content, "d", Base64Encode(d));
}

TEST_F(VaultTest, MasterKeyThatCannotBeObtainedIsUnavailable) {
  { MustOpen(); }
  const std::string good = Read(KeyPath());
  auto current = store_.CurrentKey();
  ASSERT_TRUE(current.has_value());
  // Properly wrapped under the store's current key, so unwrapping succeeds and the length check is
  // what has to refuse it.
  auto short_key = internal::ProtectMasterKey(*current, RandomBytes(16));
  ASSERT_TRUE(short_key.has_value());

  // Neither of these stores wrapped `good`, so both must fail to unlock it, yet without calling it
  // damaged.
  MemoryKeyStore other_user;
  MemoryKeyStore other_backend("key-file");
  nlohmann::ordered_json without_d = nlohmann::ordered_json::parse(good);
  without_d.erase("d");
  // Content that is not the protected form at all is damaged; a protected form that does not
  // unlock (a damaged seal included: GCM cannot tell it from another key) is not.
  struct Case {
    const char* name;
    std::string content;
    KeyStore* store;
    bool damaged;
    const char* want_text;  // exact text, or nullptr for any text under the error value
  } cases[] = {
      {"garbage", "this is not a key file at all", &store_, true, nullptr},
      {"empty file", "", &store_, true, nullptr},
      {"truncated", good.substr(0, good.size() / 2), &store_, true, nullptr},
      {"another format", WithMember(good, "format", "other"), &store_, true, nullptr},
      {"sealed key missing", without_d.dump(), &store_, true, nullptr},
      {"nonce not Base64", WithMember(good, "n", "!!!!"), &store_, true, nullptr},
      {"nonce of 8 bytes", WithMember(good, "n", Base64Encode(RandomBytes(8))), &store_, true, nullptr},
      {"unwrapped key of 16 bytes", *short_key, &store_, true, "securestore: master key unavailable: key length 16 invalid"},
      {"damaged sealed key", FlipSealedByte(good), &store_, false, nullptr},
      {"another key id", WithMember(good, "key_id", "0123456789abcdef"), &store_, false, nullptr},
      {"unknown version", WithMember(good, "version", 2), &store_, false, nullptr},
      {"another user account", good, &other_user, false, nullptr},
      {"wrapped by another backend", good, &other_backend, false, nullptr},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteRaw(KeyPath(), c.content);
    // Summed over the three stores, so a key created in any of them shows up below, whichever one
    // the case opens with.
    size_t keys_before = store_.KeyCount() + other_user.KeyCount() + other_backend.KeyCount();
    auto v = Open(dir_, *c.store);
    ASSERT_FALSE(v.has_value());
    // Is matches the error value through added detail, unlike SameAs further down, which needs the
    // value itself.
    EXPECT_TRUE(v.error().Is(ErrMasterKeyUnavailable())) << v.error().Text();
    EXPECT_EQ(v.error().Text().rfind("securestore: master key unavailable: ", 0), 0u) << v.error().Text();
    if (c.want_text) {
      EXPECT_EQ(v.error().Text(), c.want_text);
    }
    const auto* damaged = v.error().As<DamagedMasterKey>();
    EXPECT_EQ(damaged != nullptr, c.damaged) << v.error().Text();
    if (damaged != nullptr) {
      EXPECT_EQ(damaged->path, KeyPath());
      EXPECT_EQ(damaged->size, static_cast<int64_t>(c.content.size()));
    }
    EXPECT_EQ(v.error().As<UnreadableFile>(), nullptr) << "it was read";
    EXPECT_EQ(Read(KeyPath()), c.content) << "vault.key must be left as it was";
    EXPECT_EQ(store_.KeyCount() + other_user.KeyCount() + other_backend.KeyCount(), keys_before)
        << "no wrapping key may be created over an existing vault.key";
  }
}

TEST_F(VaultTest, ResetMakesANewKeyUnderWhichOldItemsNoLongerOpen) {
  EXPECT_TRUE(ResetMasterKey(JoinPath(root_, "never-created")).has_value());
  {
    Vault vault = MustOpen();
    ASSERT_TRUE(vault.Save("auth.tokens", "before reset").has_value());
  }
  const std::string old_key_file = Read(KeyPath());
  ASSERT_TRUE(ResetMasterKey(dir_).has_value());
  EXPECT_FALSE(PathExists(KeyPath()));
  EXPECT_TRUE(PathExists(ItemFile("auth.tokens")));
  EXPECT_TRUE(ResetMasterKey(dir_).has_value()) << "a second reset finds nothing to remove";

  Vault vault = MustOpen();
  EXPECT_NE(Read(KeyPath()), old_key_file);
  auto old = vault.Load("auth.tokens");
  // Old items stay on disk, so the answer has to be a failed decryption: "not found" would make a
  // lost key look like an item that was not saved.
  ASSERT_FALSE(old.has_value());
  EXPECT_FALSE(old.error().Is(ErrNotFound()));
  EXPECT_EQ(old.error().Text().rfind("securestore: decrypt failed (key or data corrupt): ", 0), 0u)
      << old.error().Text();

  // Saving needs no readable predecessor: the item that no longer opens is simply replaced under
  // the new key.
  ASSERT_TRUE(vault.Save("auth.tokens", "after reset").has_value());
  auto fresh = vault.Load("auth.tokens");
  ASSERT_TRUE(fresh.has_value()) << fresh.error().Text();
  EXPECT_EQ(*fresh, "after reset");
  EXPECT_EQ(store_.KeyCount(), 1u) << "the wrapping key stays and protects the new master key";
}

TEST_F(VaultTest, ResetThatCannotRemoveTheKeyFails) {
  ASSERT_TRUE(MakeDirs(JoinPath(KeyPath(), "inside")).has_value());
  auto r = ResetMasterKey(dir_);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text().rfind("securestore: remove master key failed: ", 0), 0u) << r.error().Text();
}

TEST_F(VaultTest, LoadErrorsAndLenientMembers) {
  Vault vault = MustOpen();
  ASSERT_TRUE(vault.Save("good", "payload").has_value());
  const std::string good = Read(ItemFile("good"));
  // The intact halves of a real item. Cases that break one member pair it with the other unharmed,
  // so that the refusal can be traced to a single cause.
  const std::string good_n = json::Parse(good)->at("n").get<std::string>();
  const std::string good_d = json::Parse(good)->at("d").get<std::string>();
  ASSERT_TRUE(MakeDirs(ItemFile("a-folder")).has_value());

  // An item file that was read but does not open is damaged; only its decryption may have
  // failed, and then it may as well be sealed under another master key.
  enum class Damage { kNone, kContent, kDecryption };
  // Two rows are less obvious: a missing nonce counts as one of length 0, and "AAAA" is valid
  // Base64 for 3 bytes, too few for a 16-byte tag, yet is reported as a failed decryption and not
  // as a bad format.
  struct Case {
    const char* name;
    std::optional<std::string> content;  // nullopt: leave the file as it is
    const char* want;                    // exact text, or a prefix ending in ": "
    Damage damage;
  } cases[] = {
      {"missing", std::nullopt, "securestore: item not found", Damage::kNone},
      {"a-folder", std::nullopt, "securestore: read item failed: ", Damage::kNone},
      {"empty", "", "securestore: item format invalid: ", Damage::kContent},
      {"not json", "{nope", "securestore: item format invalid: ", Damage::kContent},
      {"cut in half", good.substr(0, good.size() / 2), "securestore: item format invalid: ", Damage::kContent},
      {"array", "[1,2]", "securestore: item format invalid: ", Damage::kContent},
      {"nonce a number", R"({"n":12,"d":")" + good_d + R"("})", "securestore: item format invalid: ", Damage::kContent},
      {"nonce of 8 bytes", R"({"n":")" + Base64Encode(RandomBytes(8)) + R"(","d":")" + good_d + R"("})",
       "securestore: nonce length 8 invalid (expected 12)", Damage::kContent},
      {"nonce missing", R"({"d":")" + good_d + R"("})", "securestore: nonce length 0 invalid (expected 12)",
       Damage::kContent},
      {"nonce not base64", R"({"n":"!!!!!!!!!!!!!!!!","d":")" + good_d + R"("})", "securestore: nonce invalid: ",
       Damage::kContent},
      {"data not base64", R"({"n":")" + good_n + R"(","d":"@@@@"})", "securestore: ciphertext invalid: ",
       Damage::kContent},
      {"data damaged", FlipSealedByte(good), "securestore: decrypt failed (key or data corrupt): ", Damage::kDecryption},
      {"data shorter than a tag", R"({"n":")" + good_n + R"(","d":"AAAA"})",
       "securestore: decrypt failed (key or data corrupt): ", Damage::kDecryption},
      {"foreign key", SealItem(RandomBytes(32), "payload"), "securestore: decrypt failed (key or data corrupt): ",
       Damage::kDecryption},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The case name doubles as the item name. "missing" has no file at all, and "a-folder" meets
    // the folder made above, which exists but cannot be read as a file.
    if (c.content) WriteRaw(ItemFile(c.name), *c.content);
    auto r = vault.Load(c.name);
    ASSERT_FALSE(r.has_value());
    std::string want = c.want;
    if (want.ends_with(": ")) {
      EXPECT_EQ(r.error().Text().rfind(want, 0), 0u) << r.error().Text();
    } else {
      EXPECT_EQ(r.error().Text(), want);
    }
    const auto* damaged = r.error().As<DamagedItem>();
    // ASSERT, because the lines below rely on it: the rows marked as damaged are the ones with
    // content, so c.content can be dereferenced there.
    ASSERT_EQ(damaged != nullptr, c.damage != Damage::kNone) << r.error().Text();
    if (damaged != nullptr) {
      EXPECT_EQ(damaged->path, ItemFile(c.name));
      EXPECT_EQ(damaged->size, static_cast<int64_t>(c.content->size()));
      EXPECT_EQ(damaged->failed_at_decryption, c.damage == Damage::kDecryption);
    }
  }
  // A missing item is exactly the error value, not a copy of its text or a wrapper around it.
  EXPECT_TRUE(vault.Load("missing").error().SameAs(ErrNotFound()));

  // Member names match without regard to case and unknown members are ignored.
  WriteRaw(ItemFile("upper"), R"({"N":")" + good_n + R"(","D":")" + good_d + R"(","extra":true})");
  auto upper = vault.Load("upper");
  ASSERT_TRUE(upper.has_value()) << upper.error().Text();
  EXPECT_EQ(*upper, "payload");
}

// Runs `op` on a thread of its own. Should it wait in open(2) for a writer of the named pipe
// `fifo` instead of failing, a writer that opens the pipe and closes it at once lets it go, so
// that the test fails instead of hanging. Gives what `op` gave and whether it had to be let go.
std::pair<Result<>, bool> RunBesideNamedPipe(const std::string& fifo, std::function<Result<>()> op) {
  // The result crosses threads through the promise, so waiting with a time limit is possible,
  // which join alone does not offer. The worker borrows `op` and `done` by reference; both outlive
  // it, as it is joined before the return.
  std::promise<Result<>> done;
  std::future<Result<>> result = done.get_future();
  std::jthread worker([&] { done.set_value(op()); });
  bool let_go = false;
  // A safety net against a hang, not a measure: a refusal takes no time at all.
  if (result.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    let_go = true;
    // Repeated until `op` ends, since it may open the pipe more than once or not be waiting yet at
    // the first try.
    while (result.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
      // With O_NONBLOCK an open for writing fails at once with ENXIO while nobody reads, so this
      // thread cannot get stuck itself.
      int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) ::close(fd);
    }
  }
  worker.join();
  return {result.get(), let_go};
}

// A named pipe where the master key, an item or the user's key file belongs (left there by
// mistake, or by someone who wants the program to wait) is refused at once with its path, and
// left where it is.
TEST_F(VaultTest, NamedPipesInPlaceOfItsFilesAreRefusedAtOnceWithTheirNames) {
  const std::string key_file = JoinPath(root_, "keys", "wrap.key");
  auto pipe_at = [](const std::string& path) {
    ASSERT_TRUE(MakeDirs(DirName(path)).has_value());
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
  };
  auto is_pipe = [](const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
  };
  auto open_with_key_file = [&]() -> Result<> {
    KeyFileKeyStore keys(key_file);
    auto v = Open(dir_, keys);
    if (!v) return Fail(v.error());
    return {};
  };
  // The steps are functions because their order matters: the loop empties root_, arranges the
  // files, places the pipe, and then runs `op`.
  struct Case {
    const char* name;
    std::function<void()> arrange;  // makes the vault's files; the pipe comes after
    std::function<std::string()> pipe;
    std::function<Result<>()> op;
    std::function<std::string()> want;
    std::optional<UnreadableFile::Kind> unreadable;  // nullopt: the error carries no UnreadableFile
  };
  // The last two rows put the pipe at the same path but reach it in different ways. With a
  // vault.key present, the key file is needed to unlock it, hence "master key unavailable";
  // without one, it is needed to wrap a new key, hence "write master key failed".
  const Case cases[] = {
      {"vault.key", [] {}, [&] { return KeyPath(); },
       open_with_key_file,
       [&] { return "securestore: read master key failed: open " + KeyPath() + ": not a regular file"; },
       UnreadableFile::Kind::kMasterKey},
      {"auth.tokens",
       [&] {
         KeyFileKeyStore keys(key_file);
         ASSERT_TRUE(Open(dir_, keys).has_value());
       },
       [&] { return ItemFile("auth.tokens"); },
       [&]() -> Result<> {
         KeyFileKeyStore keys(key_file);
         auto v = Open(dir_, keys);
         if (!v) return Fail(v.error());
         auto loaded = v->Load("auth.tokens");
         if (!loaded) return Fail(loaded.error());
         return {};
       },
       [&] { return "securestore: read item failed: open " + ItemFile("auth.tokens") + ": not a regular file"; },
       UnreadableFile::Kind::kItem},
      {"the key file of a vault it protects",
       [&] {
         KeyFileKeyStore keys(key_file);
         ASSERT_TRUE(Open(dir_, keys).has_value());
         // mkfifo refuses a path that exists, so the real key file has to make room; vault.key
         // stays, still wrapped by it.
         ASSERT_TRUE(RemoveFile(key_file).has_value());
       },
       [&] { return key_file; },
       open_with_key_file,
       [&] {
         return "securestore: master key unavailable: securestore: read key file failed: open " + key_file +
                ": not a regular file";
       },
       UnreadableFile::Kind::kKeyFile},
      {"the key file of a new vault", [] {}, [&] { return key_file; },
       open_with_key_file,
       [&] {
         return "securestore: write master key failed: securestore: read key file failed: open " + key_file +
                ": not a regular file";
       },
       UnreadableFile::Kind::kKeyFile},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts each case from nothing: a pipe or vault.key from the one before would change which
    // file is refused first.
    ASSERT_TRUE(RemoveAll(root_).has_value());
    ASSERT_TRUE(MakeDirs(root_).has_value());
    ASSERT_NO_FATAL_FAILURE(c.arrange());
    const std::string pipe = c.pipe();
    ASSERT_NO_FATAL_FAILURE(pipe_at(pipe));
    auto [result, let_go] = RunBesideNamedPipe(pipe, c.op);
    EXPECT_FALSE(let_go) << "waited for a writer of " << pipe;
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().Text(), c.want());
    const auto* unreadable = result.error().As<UnreadableFile>();
    ASSERT_EQ(unreadable != nullptr, c.unreadable.has_value());
    if (unreadable != nullptr) {
      EXPECT_EQ(unreadable->kind, *c.unreadable);
      EXPECT_EQ(unreadable->path, pipe);
      EXPECT_TRUE(unreadable->not_regular);
    }
    EXPECT_TRUE(is_pipe(pipe)) << "the pipe is left where it is";
  }
}

// An item or key file that the user may not read says so, and is left as it is. Root reads any
// file whatever its mode: there, the named pipes above stand for every file that cannot be read.
TEST_F(VaultTest, ItemAndKeyFileThatMayNotBeReadSayWhich) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads files of any mode";
  const std::string key_file = JoinPath(root_, "keys", "wrap.key");
  // One store serves the first Open and the failing ones, so the second case holds only if the
  // store reads its key file again at a later Open.
  KeyFileKeyStore keys(key_file);
  {
    auto v = Open(dir_, keys);
    ASSERT_TRUE(v.has_value()) << v.error().Text();
    ASSERT_TRUE(v->Save("auth.tokens", "session").has_value());
  }
  struct Case {
    std::string path;
    UnreadableFile::Kind kind;
    std::string want_start;
  };
  const Case cases[] = {
      {ItemFile("auth.tokens"), UnreadableFile::Kind::kItem, "securestore: read item failed: open "},
      {key_file, UnreadableFile::Kind::kKeyFile, "securestore: master key unavailable: securestore: read key file failed: open "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ASSERT_EQ(::chmod(c.path.c_str(), 0), 0);
    // The vault calls run inside a lambda, so the mode is restored before a check of their result
    // can leave the test. Without that, the key file of the second case would still be closed for
    // the final Open.
    Result<> result = [&]() -> Result<> {
      auto v = Open(dir_, keys);
      if (!v) return Fail(v.error());
      auto loaded = v->Load("auth.tokens");
      if (!loaded) return Fail(loaded.error());
      return {};
    }();
    ASSERT_EQ(::chmod(c.path.c_str(), 0600), 0);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().Text().rfind(c.want_start + c.path + ": ", 0), 0u) << result.error().Text();
    const auto* unreadable = result.error().As<UnreadableFile>();
    ASSERT_NE(unreadable, nullptr);
    EXPECT_EQ(unreadable->kind, c.kind);
    EXPECT_EQ(unreadable->path, c.path);
    EXPECT_FALSE(unreadable->not_regular);
    EXPECT_EQ(unreadable->err, EACCES);
  }
  auto v = Open(dir_, keys);
  ASSERT_TRUE(v.has_value()) << v.error().Text();
  EXPECT_EQ(v->Load("auth.tokens").value_or("<error>"), "session") << "nothing was lost";
}

TEST_F(VaultTest, SaveReplacesDeleteRemovesAndMissingDeleteSucceeds) {
  Vault vault = MustOpen();
  // The length is given because the text starts with a zero byte: taken as a C string it would be
  // empty. Four special bytes and the six of " bytes" make 10.
  const std::string binary("\0\xff\n\x01 bytes", 10);
  // The order matters: a longer value over a shorter one, then an empty one, so that bytes left
  // from the write before would show.
  const std::pair<const char*, std::string> writes[] = {
      {"first", "one"}, {"second", "two, longer"}, {"empty", ""}, {"binary", binary}};
  for (const auto& [label, data] : writes) {
    SCOPED_TRACE(label);
    ASSERT_TRUE(vault.Save("item", data).has_value());
    auto loaded = vault.Load("item");
    ASSERT_TRUE(loaded.has_value()) << loaded.error().Text();
    EXPECT_EQ(*loaded, data);
  }
  // The file holds `binary` from the loop's last round, so saving the same data again leaves the
  // nonce as the source of any difference.
  std::string first = Read(ItemFile("item"));
  ASSERT_TRUE(vault.Save("item", binary).has_value());
  EXPECT_NE(Read(ItemFile("item")), first) << "every save takes a fresh nonce";

  ASSERT_TRUE(vault.Delete("item").has_value());
  EXPECT_TRUE(vault.Load("item").error().SameAs(ErrNotFound()));
  EXPECT_TRUE(vault.Delete("item").has_value());
  EXPECT_TRUE(vault.Delete("never-saved").has_value());

  // A folder with something in it cannot be removed like a file. Unlike an absent item, that must
  // be reported.
  ASSERT_TRUE(MakeDirs(JoinPath(ItemFile("busy"), "child")).has_value());
  auto r = vault.Delete("busy");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text().rfind("securestore: delete item failed: ", 0), 0u) << r.error().Text();
}

TEST_F(VaultTest, ItemNamesMustBePlainFileNamesOfNoOtherFile) {
  Vault vault = MustOpen();
  const std::string key_file = Read(KeyPath());
  // Given known content up front, so that an operation that got through to it would be noticed
  // below.
  WriteRaw(ItemFile("app.lock"), "pid=1 started=now\n");
  // The names fall into three groups: those that are empty or lead to a folder or a path
  // elsewhere, those of other files that live beside the items, and one with a zero byte, which a
  // C string would cut to "a".
  const std::string names[] = {"",
                               ".",
                               "..",
                               "../escape",
                               "sub/item",
                               "/abs",
                               "vault.key",
                               "app.lock",
                               "quillbridge.db",
                               "quillbridge.db-wal",
                               "quillbridge.db-shm",
                               std::string("a\0b", 3)};
  for (const auto& name : names) {
    SCOPED_TRACE(Quote(name));
    using Op = Result<> (*)(const Vault&, const std::string&);
    const Op ops[] = {
        [](const Vault& v, const std::string& n) { return v.Save(n, "x"); },
        [](const Vault& v, const std::string& n) -> Result<> {
          auto r = v.Load(n);
          if (!r) return Fail(r.error());
          return {};
        },
        [](const Vault& v, const std::string& n) { return v.Delete(n); },
    };
    for (Op op : ops) {
      auto r = op(vault, name);
      ASSERT_FALSE(r.has_value());
      // Load and Delete must give this too, although for an ordinary absent name they answer "not
      // found" and success.
      EXPECT_EQ(r.error().Text(), "securestore: invalid item name " + Quote(name));
    }
  }
  EXPECT_EQ(Read(KeyPath()), key_file);
  EXPECT_EQ(Read(ItemFile("app.lock")), "pid=1 started=now\n");
  // dir_ is root_/data, so "../escape" would land here.
  EXPECT_FALSE(PathExists(JoinPath(root_, "escape")));
  EXPECT_FALSE(PathExists(ItemFile("a")));

  // Dots are fine inside a name; it is "." and ".." as a whole that are refused.
  for (const char* name : {"auth.tokens", "a..b", ".hidden"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(vault.Save(name, name).has_value());
    EXPECT_EQ(vault.Load(name).value_or("<error>"), name);
  }
}

TEST_F(VaultTest, ItemsOpenWithAnotherAesGcmImplementation) {
  const std::string key = RandomBytes(32);
  WriteRaw(KeyPath(), key);  // a known master key, taken over by Open
  Vault vault = MustOpen();
  const std::string payload = R"({"access_token":"令牌","refresh_token":"r"})";
  ASSERT_TRUE(vault.Save("auth.tokens", payload).has_value());

  std::string script = JoinPath(root_, "open_item.py");
  // The script pins the file format from outside: exactly the members n and d in this order, the
  // tag behind the ciphertext, as AESGCM expects it, and no additional authenticated data (None).
  // It writes raw bytes, so no text encoding or line end is added.
  WriteRaw(script,
           "import base64, json, sys\n"
           "from cryptography.hazmat.primitives.ciphers.aead import AESGCM\n"
           "item = json.load(open(sys.argv[2]))\n"
           "assert list(item) == ['n', 'd'], item\n"
           "plain = AESGCM(bytes.fromhex(sys.argv[1])).decrypt(base64.b64decode(item['n']), "
           "base64.b64decode(item['d']), None)\n"
           "sys.stdout.buffer.write(plain)\n");
  std::string command = "python3 '" + script + "' " + HexEncode(key) + " '" + ItemFile("auth.tokens") + "' 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buf[4096];
  while (size_t n = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
  int status = ::pclose(pipe);
  ASSERT_EQ(status, 0) << "python3 with the cryptography package (scripts/install-deps) failed: " << out;
  EXPECT_EQ(out, payload);
}

TEST_F(VaultTest, OneVaultServesSeveralThreads) {
  Vault vault = MustOpen();
  ASSERT_TRUE(vault.Save("shared", "shared value").has_value());
  // One slot per thread, each written by its owner alone, so no lock is needed. The expectations
  // wait until the threads are done.
  std::vector<std::string> failures(8);
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < 8; ++t)
      threads.emplace_back([&, t] {
        std::string name = "item-" + std::to_string(t);
        for (int i = 0; i < 40; ++i) {
          std::string data = name + ":" + std::to_string(i);
          auto saved = vault.Save(name, data);
          auto own = vault.Load(name);
          auto shared = vault.Load("shared");
          if (!saved || !own || *own != data || !shared || *shared != "shared value") {
            failures[static_cast<size_t>(t)] = name + " round " + std::to_string(i);
            return;
          }
        }
      });
  }
  // The inner block has ended, and with it each jthread was joined, so the slots can be read.
  for (const auto& f : failures) EXPECT_EQ(f, "");
}

#ifdef QB_TEST_HOOKS
// Installs a write that breaks off halfway, as a crash or a full disk would: part of the data
// lands in a temporary file beside the target and the write fails.
class BrokenWrites {
 public:
  // The hook stays until the object goes out of scope, so a test can limit the failure to a block
  // and go on with working writes after it.
  BrokenWrites() {
    internal::SetWriteHookForTest([](const std::string& path, std::string_view data) -> Result<> {
      // For vault.key this gives ".vault.key.tmp-broken" in the same folder. The target itself is
      // not touched.
      std::string tmp = JoinPath(DirName(path), "." + BaseName(path) + ".tmp-broken");
      (void)WriteFileAtomic(tmp, data.substr(0, data.size() / 2));
      return Fail(MakePathError("write", tmp, ENOSPC));
    });
  }
  // An empty function takes the hook out again; left in, it would break the writes that follow.
  ~BrokenWrites() { internal::SetWriteHookForTest({}); }
};

TEST_F(VaultTest, BrokenTakeOverKeepsTheKeyInTheClear) {
  std::string clear_key = RandomBytes(32);
  WriteRaw(KeyPath(), clear_key);
  WriteRaw(ItemFile("auth.tokens"), SealItem(clear_key, "tokens"));
  {
    BrokenWrites broken;
    // Reading the clear key works; the rewrite in protected form is what fails, and Open must
    // report that rather than go on with the clear file.
    auto v = Open(dir_, store_);
    ASSERT_FALSE(v.has_value());
    EXPECT_EQ(v.error().Text().rfind("securestore: write master key failed: ", 0), 0u) << v.error().Text();
  }
  // The old key must survive byte for byte: it is the only one that opens the existing item.
  EXPECT_EQ(Read(KeyPath()), clear_key);
  Vault vault = MustOpen();
  EXPECT_EQ(vault.Load("auth.tokens").value_or("<error>"), "tokens");
}

TEST_F(VaultTest, BrokenFirstKeyWriteLeavesNoKeyBehind) {
  {
    BrokenWrites broken;
    auto v = Open(dir_, store_);
    ASSERT_FALSE(v.has_value());
    EXPECT_EQ(v.error().Text().rfind("securestore: write master key failed: ", 0), 0u) << v.error().Text();
  }
  // Half a key file here would count as damaged and block the next Open, as the "truncated" case
  // above shows.
  EXPECT_FALSE(PathExists(KeyPath()));
  Vault vault = MustOpen();
  ASSERT_TRUE(vault.Save("auth.tokens", "tokens").has_value());
}

TEST_F(VaultTest, BrokenSaveKeepsTheEarlierItem) {
  Vault vault = MustOpen();
  ASSERT_TRUE(vault.Save("auth.tokens", "earlier").has_value());
  {
    BrokenWrites broken;
    auto r = vault.Save("auth.tokens", "later");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Text().rfind("securestore: write item failed: ", 0), 0u) << r.error().Text();
  }
  EXPECT_EQ(vault.Load("auth.tokens").value_or("<error>"), "earlier");
}
#endif

}  // namespace
}  // namespace qb::securestore
