// What stands where a file of the vault belongs but is none of its files: a file of gigabytes
// (the vault's files hold a few hundred bytes) and a symbolic link whose target is missing (a
// folder on a disk that is not mounted). Each is refused at once, named, and left as it is.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/files.h"
#include "huge_file/huge_file.h"
#include "securestore/file_io.h"
#include "securestore/key_file_store.h"
#include "securestore/memory_key_store.h"
#include "securestore/unreadable_file.h"
#include "securestore/vault.h"
#include "test_support.h"

namespace qb::securestore {
namespace {

using huge_file::FileState;
using huge_file::kHugeFileSize;
using huge_file::ReadGuard;
using huge_file::StateOf;

class HugeAndDangling : public testsupport::TempDirTest {
 protected:
  std::string KeyFile() const { return JoinPath(root_, "keys", "wrap.key"); }
  std::string Session() const { return JoinPath(dir_, "auth.tokens"); }
  std::string Missing() const { return JoinPath(root_, "unmounted", "disk", "file"); }

  // A vault whose key the key file protects, with a session in it.
  void MakeVault() {
    KeyFileKeyStore keys(KeyFile());
    auto v = Open(dir_, keys);
    ASSERT_TRUE(v.has_value()) << v.error().Text();
    ASSERT_TRUE(v->Save("auth.tokens", "session").has_value());
  }
  // Opens the vault and loads the session.
  Result<std::string> OpenAndLoad() {
    KeyFileKeyStore keys(KeyFile());
    auto v = Open(dir_, keys);
    if (!v) return Fail(v.error());
    return v->Load("auth.tokens");
  }
};

enum class Put { kHugeFile, kDanglingLink };

// Replaces what is at `path` by `put`; the original is kept under "<path>.saved".
void PutInPlace(const std::string& path, Put put, const std::string& missing_target) {
  if (PathExists(path)) {
    ASSERT_EQ(::rename(path.c_str(), (path + ".saved").c_str()), 0) << path;
  }
  ASSERT_TRUE(MakeDirs(DirName(path)).has_value());
  if (put == Put::kHugeFile) {
    ASSERT_TRUE(huge_file::MakeSparseFile(path).has_value());
  } else {
    ASSERT_EQ(::symlink(missing_target.c_str(), path.c_str()), 0) << path;
  }
}

TEST_F(HugeAndDangling, AreRefusedAtOnceNamedAndLeftInPlace) {
  struct Case {
    const char* name;
    std::function<std::string()> path;
    bool vault_made;          // the vault exists before; otherwise it is new
    std::string want_prefix;  // the error's text up to "open <path>: "
    UnreadableFile::Kind kind;
  };
  const Case cases[] = {
      {"vault.key", [&] { return MasterKeyPath(dir_); }, true, "securestore: read master key failed: ",
       UnreadableFile::Kind::kMasterKey},
      {"auth.tokens", [&] { return Session(); }, true, "securestore: read item failed: ", UnreadableFile::Kind::kItem},
      {"the key file of a vault it protects", [&] { return KeyFile(); }, true,
       "securestore: master key unavailable: securestore: read key file failed: ", UnreadableFile::Kind::kKeyFile},
      {"the key file of a new vault", [&] { return KeyFile(); }, false,
       "securestore: write master key failed: securestore: read key file failed: ", UnreadableFile::Kind::kKeyFile},
  };
  for (const Case& c : cases) {
    for (Put put : {Put::kHugeFile, Put::kDanglingLink}) {
      SCOPED_TRACE(std::string(c.name) + (put == Put::kHugeFile ? ", a file of 4 GiB" : ", a dangling link"));
      ASSERT_TRUE(RemoveAll(root_).has_value());
      ASSERT_TRUE(MakeDirs(root_).has_value());
      if (c.vault_made) {
        ASSERT_NO_FATAL_FAILURE(MakeVault());
      }
      const std::string path = c.path();
      ASSERT_NO_FATAL_FAILURE(PutInPlace(path, put, Missing()));
      const std::optional<FileState> before = StateOf(path);

      Result<std::string> result = Fail(Error("not run"));
      bool cut = false;
      {
        ReadGuard guard(path);
        result = OpenAndLoad();
        cut = guard.Cut();
      }
      EXPECT_FALSE(cut) << "read " << path << " instead of refusing it";
      EXPECT_EQ(StateOf(path), before) << "left in place as it was";
      EXPECT_FALSE(PathExists(Missing())) << "nothing is made behind the link";
      EXPECT_FALSE(result.has_value()) << "refused";
      if (result.has_value()) continue;
      EXPECT_EQ(result.error().Text().rfind(c.want_prefix + "open " + path + ": ", 0), 0u) << result.error().Text();
      const auto* unreadable = result.error().As<UnreadableFile>();
      EXPECT_NE(unreadable, nullptr) << result.error().Text();
      if (unreadable == nullptr) continue;
      EXPECT_EQ(unreadable->kind, c.kind);
      EXPECT_EQ(unreadable->path, path);
      if (put == Put::kHugeFile) {
        EXPECT_EQ(unreadable->size, kHugeFileSize);
        EXPECT_EQ(unreadable->link_target, "");
      } else {
        EXPECT_EQ(unreadable->size, std::nullopt);
        EXPECT_EQ(unreadable->link_target, Missing());
      }
    }
  }
}

// A link to a file on a disk that is not mounted: nothing is made in its place, so once the disk
// is back the vault opens with the session it had. A link whose target is there works as the
// file itself would.
TEST_F(HugeAndDangling, NothingIsLostOnceTheLinkFindsItsTargetAgain) {
  for (const std::string& path : {MasterKeyPath(dir_), Session(), KeyFile()}) {
    SCOPED_TRACE(path);
    ASSERT_TRUE(RemoveAll(root_).has_value());
    ASSERT_TRUE(MakeDirs(root_).has_value());
    ASSERT_NO_FATAL_FAILURE(MakeVault());
    const std::string target = JoinPath(root_, "disk", BaseName(path));
    const std::string saved = path + ".saved";
    ASSERT_EQ(::rename(path.c_str(), saved.c_str()), 0);
    ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
    EXPECT_FALSE(OpenAndLoad().has_value());

    ASSERT_TRUE(MakeDirs(DirName(target)).has_value());
    ASSERT_EQ(::rename(saved.c_str(), target.c_str()), 0);
    auto loaded = OpenAndLoad();
    EXPECT_EQ(loaded ? *loaded : loaded.error().Text(), "session");
    EXPECT_EQ(StateOf(path)->link_target, target) << "the link is left as it is";
  }
}

// A copy of the data folder, links copied as links, opens with the same session.
TEST_F(HugeAndDangling, ACopyOfTheDataFolderOpensWithItsSession) {
  ASSERT_NO_FATAL_FAILURE(MakeVault());
  const std::string elsewhere = JoinPath(root_, "elsewhere", "vault.key");
  ASSERT_TRUE(MakeDirs(DirName(elsewhere)).has_value());
  ASSERT_EQ(::rename(MasterKeyPath(dir_).c_str(), elsewhere.c_str()), 0);
  ASSERT_EQ(::symlink(elsewhere.c_str(), MasterKeyPath(dir_).c_str()), 0);
  std::error_code ec;
  std::filesystem::copy(dir_, dir_ + "-copy", std::filesystem::copy_options::recursive |
                                                  std::filesystem::copy_options::copy_symlinks, ec);
  ASSERT_FALSE(ec) << ec.message();
  dir_ += "-copy";
  auto loaded = OpenAndLoad();
  EXPECT_EQ(loaded ? *loaded : loaded.error().Text(), "session");
}

// The vault never saves an item larger than it reads back: a session that would not open again
// is refused when saved, and the one before it stays.
TEST_F(HugeAndDangling, EveryItemSavedOpensAgain) {
  MemoryKeyStore keys;
  auto vault = Open(dir_, keys);
  ASSERT_TRUE(vault.has_value()) << vault.error().Text();
  ASSERT_TRUE(vault->Save("auth.tokens", "before").has_value());
  // Sealed in Base64 an item grows by a third: the largest that fits lies in this range.
  const int64_t around = kMaxFileBytes * 3 / 4;
  bool saved_some = false, refused_some = false;
  std::string last_saved = "before";
  for (int64_t n = around - 64; n <= around + 16; ++n) {
    SCOPED_TRACE(n);
    const std::string data(static_cast<size_t>(n), 'x');
    auto saved = vault->Save("auth.tokens", data);
    if (saved) {
      saved_some = true;
      last_saved = data;
    } else {
      refused_some = true;
      EXPECT_EQ(saved.error().Text().rfind("securestore: write item failed: ", 0), 0u) << saved.error().Text();
    }
    auto loaded = vault->Load("auth.tokens");
    ASSERT_TRUE(loaded.has_value()) << loaded.error().Text();
    EXPECT_EQ(*loaded == last_saved, true) << "the item holds the last one saved";
  }
  EXPECT_TRUE(saved_some);
  EXPECT_TRUE(refused_some);
}

}  // namespace
}  // namespace qb::securestore
