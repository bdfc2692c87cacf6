// Which snapshot folders are in use, and clearing away the ones a process left behind when it
// ended without closing its session (killed, crashed, powered off).
//
// A session holds an exclusive lock (flock) on the file "session.lock" inside its folder for as
// long as it lives. The kernel lets go of the lock however the process ends, so a folder whose
// lock can be taken belongs to no running process. The lock file is made under another name,
// locked, then renamed into place, so a folder never shows an unlocked "session.lock" while its
// session is starting.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "base/timefmt.h"

namespace qb::datasource::zotero {

inline constexpr const char* kSnapshotDirPrefix = "folioscribe-snapshot-";

// The lock of one session's snapshot folder; released when destroyed. Move-only.
class SnapshotHold {
 public:
  SnapshotHold() = default;
  ~SnapshotHold();
  SnapshotHold(SnapshotHold&& other) noexcept;
  SnapshotHold& operator=(SnapshotHold&& other) noexcept;
  SnapshotHold(const SnapshotHold&) = delete;
  SnapshotHold& operator=(const SnapshotHold&) = delete;

  // Makes "session.lock" (owner-only) in the folder `dir` and takes its lock.
  // Error: "zotero: hold snapshot directory failed: %w".
  static Result<SnapshotHold> Take(const std::string& dir);

 private:
  explicit SnapshotHold(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Removes from `temp_dir` the snapshot folders left behind: entries whose name begins with
// kSnapshotDirPrefix that are folders (never links) owned by this user and whose lock no
// running process holds; a folder without a lock file (being made at this moment, or left by
// an earlier version of the program) only once it was last changed more than a day before
// `now`. Nothing else is touched, and nothing is followed out of such a folder. Gives the
// folders removed; one that cannot be removed is passed over (the next start tries again).
std::vector<std::string> RemoveStaleSnapshotDirs(const std::string& temp_dir, SystemTime now);

}  // namespace qb::datasource::zotero
