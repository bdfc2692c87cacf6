// The single-instance lock: the file "app.lock" directly in the data directory keeps a second
// process off that directory for the whole life of the first.
//
// The file holds one line without a line end, "pid=<own pid> started=<local RFC 3339 time
// with seconds and zone offset>", is owner read-write (0600), and its descriptor stays open,
// with an exclusive flock on it, until the lock is released.
//
// A regular file found at the lock's path is judged by its flock: one that a running process
// holds its flock on is never stale, whatever it says; one that no process holds (a
// non-blocking flock on it succeeds) is stale, whatever process id it names, since process ids
// repeat after a restart. Where the file system refuses flock, or the file cannot be opened to
// take one, the file's content and age decide: it is stale when
//   - it cannot be read, and its status can, and it was last modified more than 24 hours ago;
//   - its content does not begin with "pid=" and at least one digit;
//   - that number does not parse, is 0 or less, is this process's own id, or names no
//     running process.
// A stale file is removed and the creation tried once more.
//
// Anything else at the lock's path (a folder, a symbolic link, whether or not its target
// exists, a named pipe, a device) is no lock this program made: it is left as it is and the
// start is refused with an error that says what stands there (LockPathNotAFile).
//
// Two starts at the same moment never both win: taking the lock, judging a file stale and
// removing it happen under an flock on the data directory, and a file is removed only after
// checking, under its own flock, that it is still the one that was judged.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

#include "base/error.h"

namespace qb::quillbridge {

inline constexpr const char* kLockFileName = "app.lock";

// "another instance is running": a cause of the error AcquireLock gives when the lock is held.
const Error& ErrAnotherInstance();

// The payload of the error AcquireLock gives when something other than a regular file stands
// at the lock's path.
struct LockPathNotAFile {
  enum class Kind {
    kFolder,        // "lock file <path> is a folder"
    kDanglingLink,  // "lock file <path> is a symbolic link to <target>, which does not exist"
    kLink,          // "lock file <path> is a symbolic link to <target>"
    kOther,         // "lock file <path> is not a regular file"
  };
  Kind kind = Kind::kOther;
  std::string path;
  // The link's target for the two link kinds (a relative one joined to the link's folder).
  std::string target;
};

// A held lock. Release (or destruction) closes the file and then deletes it, unless the path
// now names another file; both failures are ignored.
class InstanceLock {
 public:
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  void Release();
  const std::string& Path() const { return path_; }

 private:
  friend Result<std::unique_ptr<InstanceLock>> AcquireLock(const std::string& data_dir);
  InstanceLock(std::string path, int fd, dev_t dev, ino_t ino) : path_(std::move(path)), fd_(fd), dev_(dev), ino_(ino) {}

  std::string path_;
  int fd_;
  dev_t dev_;
  ino_t ino_;
};

// Takes the lock of `data_dir` (an existing folder). Errors:
//   "another instance is running (lock file <path>)", with ErrAnotherInstance as a cause, when a
//   file that is not stale is in the way (or stayed in the way after a stale one was removed);
//   the texts of LockPathNotAFile, carrying it, when no regular file is in the way;
//   "create single-instance lock failed: <cause>" when creating the file fails otherwise.
Result<std::unique_ptr<InstanceLock>> AcquireLock(const std::string& data_dir);

// The rules above by content and age for the file at `path` (whether a process holds its
// flock is not looked at): what decides where the file system refuses flock.
bool LockIsStale(const std::string& path);

// False for a pid of 0 or less or beyond the system's range; otherwise true when signal 0 can
// be sent to it or is refused for lack of permission.
bool ProcessAlive(int64_t pid);

}  // namespace qb::quillbridge
