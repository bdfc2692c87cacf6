#include "quillbridge/lock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cerrno>
#include <chrono>
#include <limits>
#include <optional>

#include "base/files.h"
#include "base/strings.h"
#include "base/timefmt.h"

namespace qb::quillbridge {

namespace {

constexpr auto kUnreadableStaleAfter = std::chrono::hours(24);
// Only the beginning of the file decides; a longer file is read this far.
constexpr size_t kReadLimit = 4096;

void CloseFd(int fd) {
  if (fd >= 0) ::close(fd);
}

int OpenRetrying(const char* path, int flags, mode_t mode = 0) {
  for (;;) {
    int fd = ::open(path, flags, mode);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

int FlockRetrying(int fd, int op) {
  for (;;) {
    int r = ::flock(fd, op);
    if (r == 0 || errno != EINTR) return r;
  }
}

// Holds an flock on the data directory while the lock is taken, so that judging and removing
// a stale file and creating the new one are one step for every start. Where the file system
// refuses the flock, the start goes on without it.
class DirectoryGuard {
 public:
  explicit DirectoryGuard(const std::string& dir) : fd_(OpenRetrying(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd_ >= 0) (void)FlockRetrying(fd_, LOCK_EX);
  }
  ~DirectoryGuard() { CloseFd(fd_); }
  DirectoryGuard(const DirectoryGuard&) = delete;
  DirectoryGuard& operator=(const DirectoryGuard&) = delete;

 private:
  int fd_;
};

// "2026-12-14T20:31:34+08:00": the local time with seconds and the zone offset.
std::string StartedText() {
  std::string text = LocalRFC3339Millis(std::chrono::system_clock::now());
  if (text.size() > 19 && text[19] == '.') text.erase(19, 4);
  return text;
}

void WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data.remove_prefix(static_cast<size_t>(n));
  }
}

std::optional<std::string> ReadHead(int fd) {
  std::string content(kReadLimit, '\0');
  size_t got = 0;
  while (got < content.size()) {
    ssize_t n = ::read(fd, content.data() + got, content.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  content.resize(got);
  return content;
}

bool ModifiedLongAgo(const struct stat& st) {
  auto modified = std::chrono::system_clock::time_point(std::chrono::seconds(st.st_mtim.tv_sec)) +
                  std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(st.st_mtim.tv_nsec));
  return std::chrono::system_clock::now() - modified > kUnreadableStaleAfter;
}

// The rules over a readable content.
bool ContentIsStale(std::string_view content) {
  if (!HasPrefix(content, "pid=")) return true;
  std::string_view rest = content.substr(4);
  size_t digits = 0;
  while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
  if (digits == 0) return true;
  auto pid = Atoi(rest.substr(0, digits));
  if (!pid || *pid <= 0) return true;
  // A file naming this very process was left by an earlier process that had the same id
  // (process ids repeat, in containers from 1 on); this process holds no lock in it.
  if (*pid == static_cast<int64_t>(::getpid())) return true;
  return !ProcessAlive(*pid);
}

// The rules over an open lock file.
bool OpenFileIsStale(int fd) {
  auto content = ReadHead(fd);
  if (content) return ContentIsStale(*content);
  struct stat st;
  return ::fstat(fd, &st) == 0 && ModifiedLongAgo(st);
}

bool SameFile(const std::string& path, dev_t dev, ino_t ino) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && st.st_dev == dev && st.st_ino == ino;
}

// The target of the symbolic link at `path`, a relative one joined to the link's folder.
std::string LinkTarget(const std::string& path) {
  std::string target(PATH_MAX, '\0');
  const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
  if (n <= 0) return std::string();
  target.resize(static_cast<size_t>(n));
  return IsAbsPath(target) ? target : JoinPath(DirName(path), target);
}

// The error for what stands at `path` when it is no regular file (`st` is its lstat status).
Error NotAFile(const std::string& path, const struct stat& st) {
  using LockKind = LockPathNotAFile::Kind;
  if (S_ISDIR(st.st_mode)) return Error::Typed(LockPathNotAFile{LockKind::kFolder, path, ""}, Sprintf("lock file %s is a folder", path));
  if (S_ISLNK(st.st_mode)) {
    std::string target = LinkTarget(path);
    struct stat target_st;
    if (::stat(path.c_str(), &target_st) != 0 && errno == ENOENT) {
      return Error::Typed(LockPathNotAFile{LockKind::kDanglingLink, path, target},
                          Sprintf("lock file %s is a symbolic link to %s, which does not exist", path, target));
    }
    return Error::Typed(LockPathNotAFile{LockKind::kLink, path, target}, Sprintf("lock file %s is a symbolic link to %s", path, target));
  }
  return Error::Typed(LockPathNotAFile{LockKind::kOther, path, ""}, Sprintf("lock file %s is not a regular file", path));
}

// Judges what stands at `path`, where creating the lock found something: true when it was a
// stale lock file, now removed, or is gone, so that the creation should be tried again; false
// when a lock file that is not stale is there. Anything but a regular file is an error and
// stays where it is.
Result<bool> RemoveIfStale(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return true;  // gone meanwhile
    return Fail(Errorf("create single-instance lock failed: %w", MakePathError("lstat", path, errno)));
  }
  if (!S_ISREG(st.st_mode)) return Fail(NotAFile(path, st));
  int fd = OpenRetrying(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
  if (fd < 0) {
    if (errno == ENOENT || errno == ELOOP) return true;  // gone or replaced meanwhile: look again
    // Without a descriptor no flock can be asked for: content and age decide.
    if (!LockIsStale(path)) return false;
    (void)::unlink(path.c_str());
    return true;
  }
  bool stale;
  if (FlockRetrying(fd, LOCK_SH | LOCK_NB) == 0) {
    stale = true;  // no process holds it
  } else if (errno == EWOULDBLOCK) {
    stale = false;  // its owner is running
  } else {
    stale = OpenFileIsStale(fd);  // the file system refuses flock
  }
  struct stat opened;
  if (stale && ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && SameFile(path, opened.st_dev, opened.st_ino)) {
    (void)::unlink(path.c_str());
  }
  CloseFd(fd);
  return stale;
}

Error AnotherInstance(const std::string& path) {
  return Error(Sprintf("another instance is running (lock file %s)", path), {ErrAnotherInstance()});
}

}  // namespace

const Error& ErrAnotherInstance() {
  static const Error e("another instance is running");
  return e;
}

InstanceLock::~InstanceLock() { Release(); }

void InstanceLock::Release() {
  if (fd_ < 0) return;
  CloseFd(fd_);
  fd_ = -1;
  if (SameFile(path_, dev_, ino_)) (void)::unlink(path_.c_str());
}

Result<std::unique_ptr<InstanceLock>> AcquireLock(const std::string& data_dir) {
  std::string path = JoinPath(data_dir, kLockFileName);
  DirectoryGuard guard(data_dir);
  for (int attempt = 0; attempt < 2; ++attempt) {
    int fd = OpenRetrying(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd >= 0) {
      (void)FlockRetrying(fd, LOCK_EX | LOCK_NB);  // a fresh file: nobody else can hold it
      WriteAll(fd, Sprintf("pid=%d started=%s", static_cast<int64_t>(::getpid()), StartedText()));
      struct stat st {};
      (void)::fstat(fd, &st);
      return std::unique_ptr<InstanceLock>(new InstanceLock(path, fd, st.st_dev, st.st_ino));
    }
    int err = errno;
    if (err != EEXIST) return Fail(Errorf("create single-instance lock failed: %w", MakePathError("open", path, err)));
    auto removed = RemoveIfStale(path);
    if (!removed) return Fail(removed.error());
    if (!*removed) return Fail(AnotherInstance(path));
  }
  return Fail(AnotherInstance(path));
}

bool LockIsStale(const std::string& path) {
  int fd = OpenRetrying(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && ModifiedLongAgo(st);
  }
  bool stale = OpenFileIsStale(fd);
  CloseFd(fd);
  return stale;
}

bool ProcessAlive(int64_t pid) {
  if (pid <= 0 || pid > std::numeric_limits<pid_t>::max()) return false;
  if (::kill(static_cast<pid_t>(pid), 0) == 0) return true;
  return errno == EPERM;
}

}  // namespace qb::quillbridge
