// Files and folders with the program's permission rules, and path helpers with Go's semantics.
//
// Folders we create are owner-only (0700) with their parents; files holding configuration,
// secrets, locks or logs are owner read-write (0600). A file whose loss would lose data is
// replaced atomically: written to a temporary file in the same folder, flushed, renamed over.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "base/error.h"

namespace qb {

// Sentinels that system errors carry as causes, for tests with Is().
const Error& ErrNotExist();    // "file does not exist"
const Error& ErrExist();       // "file already exists"
const Error& ErrPermission();  // "permission denied"
const Error& ErrNotRegular();  // "not a regular file"

// The payload of an error made from errno: the operation, the path and the errno value.
struct PathError {
  std::string op;
  std::string path;
  int err = 0;
};
// "op path: strerror", carrying PathError and the matching sentinel above as a cause.
Error MakePathError(std::string_view op, std::string_view path, int err);

// Creates `path` and its missing parents with `mode`; existing folders are left as they are.
Result<> MakeDirs(const std::string& path, mode_t mode = 0700);
Result<std::string> ReadFile(const std::string& path);
// ReadFile for a file that must be a regular file (or a link to one), such as a configuration
// file: anything else at `path` (a named pipe, a device, a folder) is refused with
// "open <path>: not a regular file", carrying ErrNotRegular, without waiting for a writer or
// reading without end.
Result<std::string> ReadRegularFile(const std::string& path);
// The payload of a file refused for its size: its path, its size in bytes and the bound.
struct FileTooLarge {
  std::string path;
  int64_t size = 0;
  int64_t limit = 0;
};
// ReadRegularFile for a file that holds at most `limit` bytes. A larger one is refused by the
// size of the opened file before anything is read, and at most `limit` + 1 bytes are ever read,
// so one that grows meanwhile (or holds more than its size says) is refused too:
// "open <path>: file too large (<size> bytes, at most <limit>)", carrying FileTooLarge.
Result<std::string> ReadRegularFileUpTo(const std::string& path, int64_t limit);
// The target of the symbolic link at `path` when nothing exists where it points (a file on a disk
// that is not mounted); nullopt when `path` is no symbolic link or its target exists.
std::optional<std::string> DanglingLinkTarget(const std::string& path);
// The descriptor of the regular file at `path`, opened for reading (close-on-exec) with the
// refusals of ReadRegularFile; the error also carries PathError (EISDIR for a folder, EINVAL
// for anything else). The caller closes it.
Result<int> OpenRegularFile(const std::string& path);
// Writes `data` to a temporary file beside `path`, syncs it, and renames it over `path`;
// a failure at any step leaves the old file unchanged.
Result<> WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode = 0600);
// Creates `path` exclusively (fails with ErrExist when present), writes `data` to it and
// flushes it to the disk; a failed write removes the file it created.
Result<> WriteFileExclusive(const std::string& path, std::string_view data, mode_t mode = 0600);
// Removes a file or an empty folder; a missing path is not an error.
Result<> RemoveFile(const std::string& path);
// Removes a folder with everything in it; a missing path is not an error.
Result<> RemoveAll(const std::string& path);
bool PathExists(const std::string& path);
bool IsDirectory(const std::string& path);
// The file at `dir`, or at the nearest folder above it, that stands where a folder should be
// (what makes a path under it fail with ENOTDIR); nullopt when there is none, or it cannot be
// told.
std::optional<std::string> FileInPlaceOfFolder(std::string dir);

// Go's filepath.Join: joins with "/" and cleans; an absolute right side does not replace the
// left side ("a" + "/b" gives "a/b"). Empty elements are ignored.
std::string JoinPath(std::initializer_list<std::string_view> parts);
template <class... P>
std::string JoinPath(const P&... parts) {
  return JoinPath({std::string_view(parts)...});
}
// Go's filepath.Clean.
std::string CleanPath(std::string_view path);
std::string BaseName(std::string_view path);
std::string DirName(std::string_view path);
bool IsAbsPath(std::string_view path);
// Absolute form of `path` against the working directory, cleaned.
Result<std::string> AbsPath(std::string_view path);

// $TMPDIR or /tmp.
std::string TempDir();
// The user's home directory ($HOME, else the password database).
Result<std::string> HomeDir();
// The user's configuration directory: $XDG_CONFIG_HOME when absolute, else ~/.config.
Result<std::string> UserConfigDir();
// A non-empty environment variable, or "".
std::string Getenv(const char* name);

}  // namespace qb
