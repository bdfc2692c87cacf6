#include "datasource/zotero/snapshot_hold.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <utility>

#include "base/crypto.h"
#include "base/files.h"
#include "base/strings.h"

namespace qb::datasource::zotero {

namespace {

constexpr const char* kLockFile = "session.lock";
// A folder without a lock file this much older than now is no starting session's.
constexpr std::chrono::hours kUnlockedGrace{24};

Error HoldFailed(const Error& cause) { return Errorf("zotero: hold snapshot directory failed: %w", cause); }

enum class Use { kInUse, kLeftBehind };

// Whether the folder `dir` (already known to be a real folder of ours) is still in use.
Use FolderUse(const std::string& dir, const struct stat& st, SystemTime now) {
  int fd = ::open(JoinPath(dir, kLockFile).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    if (errno != ENOENT) return Use::kInUse;
    auto changed = std::chrono::system_clock::from_time_t(st.st_mtim.tv_sec);
    return now - changed > kUnlockedGrace ? Use::kLeftBehind : Use::kInUse;
  }
  // Taking the lock succeeds only when no open session holds it; no session ever takes up a
  // folder it did not make, so the lock need not be kept while the folder is removed.
  bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return free ? Use::kLeftBehind : Use::kInUse;
}

}  // namespace

SnapshotHold::~SnapshotHold() {
  if (fd_ >= 0) ::close(fd_);
}

SnapshotHold::SnapshotHold(SnapshotHold&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

SnapshotHold& SnapshotHold::operator=(SnapshotHold&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

Result<SnapshotHold> SnapshotHold::Take(const std::string& dir) {
  const std::string staged = JoinPath(dir, std::string(kLockFile) + ".new-" + HexEncode(RandomBytes(4)));
  int fd = ::open(staged.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return Fail(HoldFailed(MakePathError("open", staged, errno)));
  SnapshotHold hold(fd);
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return Fail(HoldFailed(MakePathError("flock", staged, errno)));
  if (::rename(staged.c_str(), JoinPath(dir, kLockFile).c_str()) != 0) {
    int err = errno;
    ::unlink(staged.c_str());
    return Fail(HoldFailed(MakePathError("rename", staged, err)));
  }
  return hold;
}

std::vector<std::string> RemoveStaleSnapshotDirs(const std::string& temp_dir, SystemTime now) {
  std::vector<std::string> removed;
  DIR* d = ::opendir(temp_dir.c_str());
  if (d == nullptr) return removed;
  std::vector<std::string> candidates;
  while (auto* ent = ::readdir(d)) {
    std::string_view name = ent->d_name;
    if (HasPrefix(name, kSnapshotDirPrefix) && name.size() > std::string_view(kSnapshotDirPrefix).size()) {
      candidates.emplace_back(name);
    }
  }
  ::closedir(d);

  const uid_t me = ::geteuid();
  for (const std::string& name : candidates) {
    const std::string dir = JoinPath(temp_dir, name);
    struct stat st;
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != me) continue;
    if (FolderUse(dir, st, now) == Use::kInUse) continue;
    if (RemoveAll(dir)) removed.push_back(dir);
  }
  return removed;
}

}  // namespace qb::datasource::zotero
