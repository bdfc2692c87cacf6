// The single-instance lock: its file, the staleness rules, and two starts at the same moment.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "base/files.h"
#include "test_files.h"
#include "quillbridge/lock.h"

namespace qb::quillbridge {
namespace {

using testing::DeadPid;
using testing::Slurp;
using testing::TempFolder;

void SetModified(const std::string& path, std::chrono::hours ago) {
  auto when = std::chrono::system_clock::now() - ago;
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = std::chrono::system_clock::to_time_t(when);
  times[0].tv_nsec = times[1].tv_nsec = 0;
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

TEST(LockTest, StalenessByContent) {
  TempFolder dir;
  std::string path = dir.File("app.lock");
  struct Case {
    std::string content;
    bool stale;
  };
  const Case cases[] = {
      {"pid=" + std::to_string(DeadPid()) + " started=2026-01-01T00:00:00Z", true},
      {"pid=" + std::to_string(::getpid()) + " started=x", true},  // left by an earlier process with our id
      {"pid=" + std::to_string(::getppid()) + " started=x", false},
      {"pid=1", false},
      {"", true},
      {"garbage", true},
      {" pid=1", true},
      {"PID=1", true},
      {"pid=", true},
      {"pid=-1", true},
      {"pid=0 started=x", true},
      {"pid=00", true},
      {"pid=99999999999999999999 started=x", true},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(WriteFileAtomic(path, c.content).has_value());
    EXPECT_EQ(LockIsStale(path), c.stale) << c.content;
  }
}

TEST(LockTest, UnreadableFileIsStaleOnlyWhenOlderThanADay) {
  TempFolder dir;
  // A folder in the lock's place cannot be read as a file, even by root.
  std::string path = dir.File("app.lock");
  ASSERT_TRUE(MakeDirs(path).has_value());
  SetModified(path, std::chrono::hours(25));
  EXPECT_TRUE(LockIsStale(path));
  SetModified(path, std::chrono::hours(1));
  EXPECT_FALSE(LockIsStale(path));

  if (::geteuid() != 0) {
    std::string file = dir.File("unreadable.lock");
    ASSERT_TRUE(WriteFileAtomic(file, "pid=1").has_value());
    ASSERT_EQ(::chmod(file.c_str(), 0), 0);
    SetModified(file, std::chrono::hours(25));
    EXPECT_TRUE(LockIsStale(file));
    SetModified(file, std::chrono::hours(1));
    EXPECT_FALSE(LockIsStale(file));
  }
  EXPECT_FALSE(LockIsStale(dir.File("missing.lock")));
}

TEST(LockTest, ProcessAliveProbe) {
  EXPECT_TRUE(ProcessAlive(::getpid()));
  EXPECT_TRUE(ProcessAlive(1));
  EXPECT_FALSE(ProcessAlive(DeadPid()));
  EXPECT_FALSE(ProcessAlive(0));
  EXPECT_FALSE(ProcessAlive(-1));
  EXPECT_FALSE(ProcessAlive(int64_t{1} << 40));
}

TEST(LockTest, TakenLockIsOneOwnerOnlyLineAndIsReleased) {
  TempFolder dir;
  auto lock = AcquireLock(dir.Path());
  ASSERT_TRUE(lock.has_value()) << lock.error().Text();
  std::string path = dir.File("app.lock");
  EXPECT_EQ((*lock)->Path(), path);

  std::string content = Slurp(path);
  std::regex line("pid=" + std::to_string(::getpid()) + R"( started=\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d))");
  EXPECT_TRUE(std::regex_match(content, line)) << content;
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Its content names this process, but its holder is running: not stale for a second taker.
  auto second = AcquireLock(dir.Path());
  ASSERT_FALSE(second.has_value());
  EXPECT_TRUE(second.error().Is(ErrAnotherInstance()));
  EXPECT_EQ(second.error().Text(), "another instance is running (lock file " + path + ")");
  EXPECT_EQ(Slurp(path), content);

  (*lock)->Release();
  EXPECT_FALSE(PathExists(path));
  auto again = AcquireLock(dir.Path());
  EXPECT_TRUE(again.has_value());
}

// What a start finds at the lock's path decides it: a file that a running instance holds
// refuses it; a file that nobody holds is taken over, whichever process its id names; anything
// that is no regular file is named and left exactly as it was.
TEST(LockTest, WhatStandsAtTheLockPathDecidesTheStart) {
  enum class Outcome { kTaken, kAnotherInstance, kNotAFile };
  using Kind = LockPathNotAFile::Kind;
  struct Case {
    const char* name;
    // Puts something at `path` in `dir`; what it gives is held until the case ends.
    std::function<std::unique_ptr<InstanceLock>(const TempFolder& dir, const std::string& path)> arrange;
    Outcome outcome;
    Kind kind = Kind::kOther;
    std::string target;  // for links: the name inside the folder they point to
    std::string kept;    // a file (relative to the folder) that must keep the content "kept"
  };
  auto content = [](std::string text) {
    return [text](const TempFolder&, const std::string& path) {
      EXPECT_TRUE(WriteFileAtomic(path, text).has_value());
      return std::unique_ptr<InstanceLock>();
    };
  };
  auto link_to = [](std::string target, bool make_target) {
    return [target, make_target](const TempFolder& dir, const std::string& path) {
      if (make_target) {
        EXPECT_TRUE(WriteFileAtomic(dir.File(target), "kept").has_value());
      }
      EXPECT_EQ(::symlink(target.c_str(), path.c_str()), 0);
      return std::unique_ptr<InstanceLock>();
    };
  };
  const Case cases[] = {
      {"held by a live instance",
       [](const TempFolder& dir, const std::string&) {
         auto lock = AcquireLock(dir.Path());
         EXPECT_TRUE(lock.has_value());
         return lock ? std::move(*lock) : nullptr;
       },
       Outcome::kAnotherInstance},
      // Process ids repeat: the id of a live process of another program in a file nobody holds.
      {"left with a live other process's id", content("pid=" + std::to_string(::getppid()) + " started=2026-12-18T10:00:00+00:00"),
       Outcome::kTaken},
      {"left with pid 1", content("pid=1 started=x"), Outcome::kTaken},
      {"left with a gone id", content("pid=" + std::to_string(DeadPid()) + " started=2026-01-01T00:00:00Z"), Outcome::kTaken},
      {"garbage", content("hello"), Outcome::kTaken},
      {"folder",
       [](const TempFolder&, const std::string& path) {
         EXPECT_TRUE(MakeDirs(path).has_value());
         EXPECT_TRUE(WriteFileAtomic(JoinPath(path, "note.txt"), "kept").has_value());
         return std::unique_ptr<InstanceLock>();
       },
       Outcome::kNotAFile, Kind::kFolder, "", "app.lock/note.txt"},
      {"dangling link", link_to("unmounted.lock", false), Outcome::kNotAFile, Kind::kDanglingLink, "unmounted.lock"},
      {"link to an existing file", link_to("elsewhere.lock", true), Outcome::kNotAFile, Kind::kLink, "elsewhere.lock",
       "elsewhere.lock"},
      {"named pipe",
       [](const TempFolder&, const std::string& path) {
         EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
         return std::unique_ptr<InstanceLock>();
       },
       Outcome::kNotAFile, Kind::kOther},
  };
  // One case; an ASSERT ends only its own case.
  auto check = [](const Case& c) {
    TempFolder dir;
    const std::string path = dir.File("app.lock");
    auto held = c.arrange(dir, path);
    struct stat before {};
    ASSERT_EQ(::lstat(path.c_str(), &before), 0);

    auto lock = AcquireLock(dir.Path());
    switch (c.outcome) {
      case Outcome::kTaken: {
        ASSERT_TRUE(lock.has_value()) << lock.error().Text();
        EXPECT_TRUE(Slurp(path).starts_with("pid=" + std::to_string(::getpid()) + " started=")) << Slurp(path);
        break;
      }
      case Outcome::kAnotherInstance: {
        ASSERT_FALSE(lock.has_value());
        EXPECT_TRUE(lock.error().Is(ErrAnotherInstance()));
        EXPECT_EQ(lock.error().Text(), "another instance is running (lock file " + path + ")");
        EXPECT_EQ(lock.error().As<LockPathNotAFile>(), nullptr);
        break;
      }
      case Outcome::kNotAFile: {
        ASSERT_FALSE(lock.has_value());
        EXPECT_FALSE(lock.error().Is(ErrAnotherInstance())) << lock.error().Text();
        const auto* what = lock.error().As<LockPathNotAFile>();
        ASSERT_NE(what, nullptr) << lock.error().Text();
        EXPECT_EQ(what->kind, c.kind);
        EXPECT_EQ(what->path, path);
        EXPECT_EQ(what->target, c.target.empty() ? "" : dir.File(c.target));
        EXPECT_NE(lock.error().Text().find(path), std::string::npos) << lock.error().Text();
        if (!c.target.empty()) {
          EXPECT_NE(lock.error().Text().find(dir.File(c.target)), std::string::npos) << lock.error().Text();
        }
        // Left exactly as it was: the same folder, link or pipe, and what it holds or points to.
        struct stat after {};
        ASSERT_EQ(::lstat(path.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
        if (!c.kept.empty()) {
          EXPECT_EQ(Slurp(dir.File(c.kept)), "kept");
        }
        break;
      }
    }
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    check(c);
  }
}

TEST(LockTest, CreationFailureIsReportedAsItself) {
  TempFolder dir;
  std::string missing = dir.File("missing");
  auto lock = AcquireLock(missing);
  ASSERT_FALSE(lock.has_value());
  EXPECT_FALSE(lock.error().Is(ErrAnotherInstance()));
  EXPECT_EQ(lock.error().Text(),
            "create single-instance lock failed: open " + JoinPath(missing, "app.lock") + ": No such file or directory");
}

TEST(LockTest, ReleaseLeavesAFileThatReplacedTheLock) {
  TempFolder dir;
  auto lock = AcquireLock(dir.Path());
  ASSERT_TRUE(lock.has_value());
  std::string path = dir.File("app.lock");
  ASSERT_TRUE(RemoveFile(path).has_value());
  ASSERT_TRUE(WriteFileAtomic(path, "pid=1 started=x").has_value());
  (*lock)->Release();
  EXPECT_EQ(Slurp(path), "pid=1 started=x");
}

// Many processes start at the same moment over a stale lock file; exactly one may win, and
// none may remove the lock that the winner has just taken.
TEST(LockTest, SimultaneousStartsOverAStaleFileHaveExactlyOneWinner) {
  constexpr int kRounds = 15;
  constexpr int kStarters = 8;
  for (int round = 0; round < kRounds; ++round) {
    TempFolder dir;
    ASSERT_TRUE(WriteFileAtomic(dir.File("app.lock"), "pid=" + std::to_string(DeadPid())).has_value());
    int go[2], results[2], finish[2];
    ASSERT_EQ(::pipe(go), 0);
    ASSERT_EQ(::pipe(results), 0);
    ASSERT_EQ(::pipe(finish), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < kStarters; ++i) {
      pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        ::close(go[1]);
        ::close(results[0]);
        ::close(finish[1]);
        char c;
        (void)::read(go[0], &c, 1);  // all start together when the parent closes the pipe
        auto lock = AcquireLock(dir.Path());
        char verdict = lock.has_value() ? 'W' : (lock.error().Is(ErrAnotherInstance()) ? 'L' : 'E');
        (void)::write(results[1], &verdict, 1);
        (void)::read(finish[0], &c, 1);  // the winner holds its lock until everyone has answered
        if (lock) (*lock)->Release();
        ::_exit(0);
      }
      children.push_back(pid);
    }
    ::close(go[0]);
    ::close(results[1]);
    ::close(finish[0]);
    ::close(go[1]);
    std::string verdicts;
    char c;
    while (verdicts.size() < static_cast<size_t>(kStarters) && ::read(results[0], &c, 1) == 1) verdicts.push_back(c);
    ::close(finish[1]);
    for (pid_t pid : children) ::waitpid(pid, nullptr, 0);
    ::close(results[0]);
    EXPECT_EQ(std::count(verdicts.begin(), verdicts.end(), 'W'), 1) << "round " << round << ": " << verdicts;
    EXPECT_EQ(std::count(verdicts.begin(), verdicts.end(), 'E'), 0) << verdicts;
    EXPECT_FALSE(PathExists(dir.File("app.lock"))) << "the winner released its lock";
  }
}

}  // namespace
}  // namespace qb::quillbridge
