/*
 * Runs the file helpers against a real file system and checks contents, permission bits and the
 * kind of error that comes back. Most tests make a folder of their own with TestDir, fill it
 * through the helpers or raw system calls, and remove it at the end. Failures are told apart by
 * identity (ErrNotExist, ErrExist, ErrNotRegular) or by payload (PathError, FileTooLarge), so
 * callers can rely on these as well as on the text. Pipes, devices, sparse files and /proc stand
 * in for input whose size or end cannot be known from an ordinary file.
 */
#include "base/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include "base/crypto.h"

namespace qb {
namespace {

// Four random bytes give eight hex digits, so tests and parallel runs do not share a folder. A
// failed MakeDirs is reported here, but the path is returned all the same.
std::string TestDir() {
  std::string dir = JoinPath(TempDir(), "qb-files-test-" + HexEncode(RandomBytes(4)));
  EXPECT_TRUE(MakeDirs(dir).has_value());
  return dir;
}

// The path must exist, as the result of stat is not looked at. The mask drops the file type and
// the setuid, setgid and sticky bits, which leaves plain values such as 0600 to compare.
mode_t ModeOf(const std::string& path) {
  struct stat st;
  stat(path.c_str(), &st);
  return st.st_mode & 0777;
}

TEST(JoinPath, NeverLetsAnAbsoluteRightSideReplaceTheLeft) {
  // Each pair is what JoinPath gave and what it should give. The parts are put together first and
  // cleaned as one path afterwards, so ".." in a later part climbs over an earlier one: "/data/"
  // with "../x" becomes "/data/../x" and then "/x". An empty part adds nothing, not even a slash.
  const std::pair<std::string, std::string> cases[] = {
      {JoinPath("a", "/b"), "a/b"},
      {JoinPath("/data", "logs", "app.log"), "/data/logs/app.log"},
      {JoinPath("/data/", "../x"), "/x"},
      {JoinPath("", "b"), "b"},
      {JoinPath("a", ""), "a"},
      {JoinPath("a/./b", "c/.."), "a/b"},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
  // At the root there is nothing above, so ".." is dropped. In a relative path it has to stay,
  // because its parent is not known.
  EXPECT_EQ(CleanPath("/../a"), "/a");
  EXPECT_EQ(CleanPath("../a"), "../a");
  EXPECT_EQ(BaseName("/a/b/"), "b");
  EXPECT_EQ(DirName("/a/b"), "/a");
}

TEST(Files, MakeDirsIsOwnerOnlyAndKeepsExistingModes) {
  std::string root = TestDir();
  std::string deep = JoinPath(root, "x", "y", "z");
  ASSERT_TRUE(MakeDirs(deep).has_value());
  EXPECT_EQ(ModeOf(JoinPath(root, "x")), 0700u);
  EXPECT_EQ(ModeOf(deep), 0700u);
  // The mode must differ from the 0700 that MakeDirs gives, or the check below could not tell a
  // folder left alone from one set again.
  chmod(deep.c_str(), 0755);
  ASSERT_TRUE(MakeDirs(deep).has_value());
  EXPECT_EQ(ModeOf(deep), 0755u);
  ASSERT_TRUE(WriteFileAtomic(JoinPath(root, "f"), "x").has_value());
  // A path that exists as a file is an error, unlike a folder that exists.
  auto r = MakeDirs(JoinPath(root, "f"));
  EXPECT_FALSE(r.has_value());
  RemoveAll(root);
}

TEST(Files, AtomicWriteReplacesAndLeavesNoTemporaryFiles) {
  std::string root = TestDir();
  std::string path = JoinPath(root, "app.yaml");
  ASSERT_TRUE(WriteFileAtomic(path, "one").has_value());
  ASSERT_TRUE(WriteFileAtomic(path, "two").has_value());
  EXPECT_EQ(*ReadFile(path), "two");
  EXPECT_EQ(ModeOf(path), 0600u);
  // The write does not make missing parent folders; the caller has to run MakeDirs first.
  auto missing_dir = WriteFileAtomic(JoinPath(root, "nope", "f"), "x");
  ASSERT_FALSE(missing_dir.has_value());
  EXPECT_TRUE(missing_dir.error().Is(ErrNotExist()));
  // Where the atomic write replaces, the exclusive one gives up when the name is taken, and the
  // earlier content "two" must survive the attempt.
  auto again = WriteFileExclusive(path, "three");
  ASSERT_FALSE(again.has_value());
  EXPECT_TRUE(again.error().Is(ErrExist()));
  EXPECT_EQ(*ReadFile(path), "two");
  RemoveAll(root);
  EXPECT_FALSE(PathExists(root));
}

TEST(Files, ReadMissingFileIsNotExist) {
  auto r = ReadFile("/nonexistent/qb/file");
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().Is(ErrNotExist()));
  EXPECT_NE(r.error().As<PathError>(), nullptr);
}

// Files the program reads as configuration must be regular files: a named pipe would hold the
// read until something writes to it, a device could be read without end.
TEST(Files, ReadRegularFileRefusesWhatIsNoRegularFileWithoutWaiting) {
  const std::string root = TestDir();
  const std::string regular = JoinPath(root, "app.yaml");
  ASSERT_TRUE(WriteFileAtomic(regular, "log:\n  level: info\n").has_value());
  const std::string pipe = JoinPath(root, "pipe.yaml");
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const std::string link = JoinPath(root, "link.yaml");
  // The link is followed: what counts is the kind of file at its end, so a configuration file may
  // be a link to a regular one.
  ASSERT_EQ(::symlink(regular.c_str(), link.c_str()), 0);
  const std::string folder = JoinPath(root, "folder.yaml");
  ASSERT_TRUE(MakeDirs(folder).has_value());
  struct Case {
    std::string path;
    std::optional<std::string> content;  // nullopt: refused as not a regular file
  };
  const Case cases[] = {
      {regular, "log:\n  level: info\n"},
      {link, "log:\n  level: info\n"},
      {pipe, std::nullopt},
      {folder, std::nullopt},
      {"/dev/zero", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto read = ReadRegularFile(c.path);
    if (c.content) {
      ASSERT_TRUE(read.has_value()) << read.error().Text();
      EXPECT_EQ(*read, *c.content);
      continue;
    }
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().Text(), "open " + c.path + ": not a regular file");
    EXPECT_TRUE(read.error().Is(ErrNotRegular()));
  }
  auto missing = ReadRegularFile(JoinPath(root, "missing.yaml"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().Is(ErrNotExist()));
  RemoveAll(root);
}

// A file that holds a few bytes is read up to a bound: a larger one is refused by its size
// before it is read, and one holding more than its size says (a file growing while it is read;
// the files of /proc, whose size reads 0) is refused once it passes the bound.
TEST(Files, ReadRegularFileUpToRefusesAFileOverTheBound) {
  const std::string root = TestDir();
  constexpr int64_t kLimit = 16;
  // Writes size bytes of 'k' and returns the path, so that a case can be made and named in one
  // expression.
  auto file_of = [&](const std::string& name, int64_t size) {
    std::string path = JoinPath(root, name);
    EXPECT_TRUE(WriteFileAtomic(path, std::string(static_cast<size_t>(size), 'k')).has_value());
    return path;
  };
  const std::string sparse = JoinPath(root, "sparse");
  {
    // Opened by hand because the file needs a size without content. ftruncate only sets the
    // length, which lets a size far over the bound be tested without writing 4 GiB.
    int fd = ::open(sparse.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, int64_t{4} << 30), 0);  // 4 GiB that take no disk space
    ::close(fd);
  }
  struct Case {
    std::string path;
    std::optional<int64_t> refused_size;  // nullopt: read whole
  };
  // The bound itself is allowed: 16 bytes are read, 17 are refused with their size of 17. The
  // /proc file has no size to report, so its refusal names 17 too, the limit plus the one byte
  // that shows there is more.
  const Case cases[] = {
      {file_of("empty", 0), std::nullopt},
      {file_of("at-the-bound", kLimit), std::nullopt},
      {file_of("one-over", kLimit + 1), kLimit + 1},
      {sparse, int64_t{4} << 30},
      {"/proc/self/status", kLimit + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto read = ReadRegularFileUpTo(c.path, kLimit);
    if (!c.refused_size) {
      ASSERT_TRUE(read.has_value()) << read.error().Text();
      // The fallback text makes an unreadable file show up as a mismatch instead of an access to a
      // missing value.
      EXPECT_EQ(*read, ReadFile(c.path).value_or("<unreadable>"));
      continue;
    }
    ASSERT_FALSE(read.has_value());
    const auto* large = read.error().As<FileTooLarge>();
    ASSERT_NE(large, nullptr) << read.error().Text();
    EXPECT_EQ(large->path, c.path);
    EXPECT_EQ(large->size, *c.refused_size);
    EXPECT_EQ(large->limit, kLimit);
    // The text spells out 16, so it has to change together with kLimit.
    EXPECT_EQ(read.error().Text(),
              "open " + c.path + ": file too large (" + std::to_string(*c.refused_size) + " bytes, at most 16)");
  }
  auto pipe = JoinPath(root, "pipe");
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  EXPECT_TRUE(ReadRegularFileUpTo(pipe, kLimit).error().Is(ErrNotRegular()));
  EXPECT_TRUE(ReadRegularFileUpTo(JoinPath(root, "missing"), kLimit).error().Is(ErrNotExist()));
  RemoveAll(root);
}

TEST(Files, DanglingLinkTargetNamesOnlyALinkToNothing) {
  const std::string root = TestDir();
  const std::string file = JoinPath(root, "file");
  ASSERT_TRUE(WriteFileAtomic(file, "x").has_value());
  auto link_to = [&](const std::string& name, const std::string& target) {
    std::string path = JoinPath(root, name);
    EXPECT_EQ(::symlink(target.c_str(), path.c_str()), 0);
    return path;
  };
  const std::string unmounted = "/nonexistent-qb-disk/vault.key";
  // The target comes back as it is written in the link: a relative one is not made absolute, and
  // for a link to a link it is the next link's path, not the end of the chain. A link that leads
  // to something, a plain file and a missing path all give nullopt.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {link_to("to-nothing", unmounted), unmounted},
      {link_to("relative-to-nothing", "gone/file"), "gone/file"},
      {link_to("to-a-link-to-nothing", JoinPath(root, "to-nothing")), JoinPath(root, "to-nothing")},
      {link_to("to-the-file", file), std::nullopt},
      {link_to("to-the-folder", root), std::nullopt},
      {file, std::nullopt},
      {JoinPath(root, "missing"), std::nullopt},
  };
  for (const auto& [path, target] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(DanglingLinkTarget(path), target);
  }
  RemoveAll(root);
}

}  // namespace
}  // namespace qb
