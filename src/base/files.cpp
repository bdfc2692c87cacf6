/*
 * Wraps POSIX file calls so that a failure comes back as a Result error holding the operation,
 * path and errno, and computes paths from their text alone. Whole-file reads end in a loop that
 * also closes the descriptor, and writes share WriteAll, either straight into a new file or
 * through a temporary one. JoinPath and DirName return what CleanPath makes, so code that climbs
 * with DirName can stop once a path is its own parent. Clean-up calls may change errno, so it is
 * saved, or built into an error, before they run.
 */
#include "base/files.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "base/crypto.h"
#include "base/strings.h"

namespace qb {

// The sentinels are built on first call and shared by reference, so they can be used even while
// other globals are being initialised.
const Error& ErrNotExist() {
  static const Error e("file does not exist");
  return e;
}
const Error& ErrExist() {
  static const Error e("file already exists");
  return e;
}
const Error& ErrPermission() {
  static const Error e("permission denied");
  return e;
}
const Error& ErrNotRegular() {
  static const Error e("not a regular file");
  return e;
}

// EACCES and EPERM both become ErrPermission. A value with no sentinel, such as ENOTDIR, gives an
// error without causes, so test PathError::err for it.
Error MakePathError(std::string_view op, std::string_view path, int err) {
  std::vector<Error> causes;
  if (err == ENOENT) causes.push_back(ErrNotExist());
  if (err == EEXIST) causes.push_back(ErrExist());
  if (err == EACCES || err == EPERM) causes.push_back(ErrPermission());
  std::string text = std::string(op) + " " + std::string(path) + ": " + std::strerror(err);
  return Error::Typed(PathError{std::string(op), std::string(path), err}, std::move(text), std::move(causes));
}

// Recurses up to the nearest existing folder and creates on the way back. For "a/b/c" with "a"
// present, "a/b" is made first, then "a/b/c". Folders made before a failure stay.
Result<> MakeDirs(const std::string& path, mode_t mode) {
  if (path.empty()) return Fail(MakePathError("mkdir", path, ENOENT));
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return Fail(MakePathError("mkdir", path, ENOTDIR));
  }
  std::string parent = DirName(path);
  // DirName gives "/" for "/" and "." for ".", so this comparison ends the recursion.
  if (parent != path && !parent.empty()) {
    if (auto r = MakeDirs(parent, mode); !r) return r;
  }
  if (::mkdir(path.c_str(), mode) != 0) {
    int err = errno;
    // Another process may have made the folder since the stat above. A trailing slash leads here
    // too: the parent of "a/b/" is "a/b", which the recursion has just created.
    if (err == EEXIST && IsDirectory(path)) return {};
    return Fail(MakePathError("mkdir", path, err));
  }
  ::chmod(path.c_str(), mode);  // the umask may have narrowed it; never widened beyond mode
  return {};
}

namespace {
// Reads `fd` to its end and closes it.
Result<std::string> ReadAndClose(int fd, const std::string& path) {
  std::string data;
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return Fail(MakePathError("read", path, err));
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return data;
}
}  // namespace

Result<std::string> ReadFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(MakePathError("open", path, errno));
  return ReadAndClose(fd, path);
}

// The type is checked on the open descriptor, not on the path, so the file tested is the one later
// read even if the name is replaced meanwhile. O_NOCTTY keeps a terminal from becoming the
// controlling one.
Result<int> OpenRegularFile(const std::string& path) {
  // Opened without waiting: opening a named pipe would otherwise wait for a writer first. The
  // flag is cleared again once the file is known to be regular.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return Fail(MakePathError("open", path, errno));
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    return Fail(MakePathError("stat", path, err));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return Fail(Error::Typed(PathError{"open", path, S_ISDIR(st.st_mode) ? EISDIR : EINVAL},
                             "open " + path + ": not a regular file", {ErrNotRegular()}));
  }
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

Result<std::string> ReadRegularFile(const std::string& path) {
  auto fd = OpenRegularFile(path);
  if (!fd) return Fail(fd.error());
  // ReadAndClose takes over the descriptor and closes it on success and failure alike.
  return ReadAndClose(*fd, path);
}

// The size check comes first, and the read loop enforces the bound again by asking for one byte
// beyond it. `limit` + 1 is computed as int64_t, so `limit` must be below that type's maximum.
Result<std::string> ReadRegularFileUpTo(const std::string& path, int64_t limit) {
  auto fd = OpenRegularFile(path);
  if (!fd) return Fail(fd.error());
  // Closes the descriptor, so a caller must return its result at once and do any fstat beforehand.
  auto too_large = [&](int64_t size) {
    ::close(*fd);
    return Fail(Error::Typed(FileTooLarge{path, size, limit},
                             "open " + path + ": file too large (" + std::to_string(size) + " bytes, at most " +
                                 std::to_string(limit) + ")"));
  };
  struct stat st;
  if (::fstat(*fd, &st) != 0) {
    int err = errno;
    ::close(*fd);
    return Fail(MakePathError("stat", path, err));
  }
  if (st.st_size > limit) return too_large(st.st_size);
  std::string data;
  data.reserve(static_cast<size_t>(st.st_size) + 1);
  char buf[4096];
  while (static_cast<int64_t>(data.size()) <= limit) {
    // With a limit of 10 and 8 bytes held, at most 3 are asked for. Getting all 3 makes 11, which
    // ends the loop and refuses the file.
    size_t want = std::min(sizeof buf, static_cast<size_t>(limit + 1 - static_cast<int64_t>(data.size())));
    ssize_t n = ::read(*fd, buf, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(*fd);
      return Fail(MakePathError("read", path, err));
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  if (static_cast<int64_t>(data.size()) > limit) {
    // Grown while it was read, or larger than its size said: its size of this moment, at least
    // what was read.
    int64_t size = static_cast<int64_t>(data.size());
    if (::fstat(*fd, &st) == 0) size = std::max<int64_t>(size, st.st_size);
    return too_large(size);
  }
  ::close(*fd);
  return data;
}

std::optional<std::string> DanglingLinkTarget(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return std::nullopt;
  // The first call looked at the link itself; this one follows it. Failures other than ENOENT,
  // such as a loop of links or a denied folder, do not prove the target absent.
  if (::stat(path.c_str(), &st) == 0 || errno != ENOENT) return std::nullopt;
  std::vector<char> target(4096);
  ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
  if (n < 0) return std::nullopt;
  // readlink adds no terminating zero, so the length comes from its result. The text is as stored
  // in the link and may be relative to the link's folder.
  return std::string(target.data(), static_cast<size_t>(n));
}

namespace {
// write may accept fewer bytes than offered, so the view is advanced by what was taken until it is
// empty. The descriptor stays open on failure; the caller closes it.
Result<> WriteAll(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(MakePathError("write", path, errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// Flushes the folder entry, so that a finished rename survives a crash. Failures are ignored,
// since the new file is already in place.
void SyncDir(const std::string& dir) {
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}
}  // namespace

// The data is synced before the rename, so the final name does not come to point at content that
// has yet to reach the disk. Readers see the old file or the new one, whole.
Result<> WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode) {
  std::string dir = DirName(path);
  // The temporary file sits in the same folder because rename cannot cross file systems. For
  // "conf/app" it is "conf/.app.tmp-" and the hex of six random bytes; O_EXCL refuses a name
  // already taken.
  std::string tmp = JoinPath(dir, "." + BaseName(path) + ".tmp-" + HexEncode(RandomBytes(6)));
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return Fail(MakePathError("open", tmp, errno));
  auto fail = [&](Error e) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return Fail(std::move(e));
  };
  // The umask may have narrowed the mode given to open; this sets it exactly, before any data is
  // written.
  if (::fchmod(fd, mode) != 0) return fail(MakePathError("chmod", tmp, errno));
  if (auto r = WriteAll(fd, data, tmp); !r) return fail(r.error());
  if (::fsync(fd) != 0) return fail(MakePathError("sync", tmp, errno));
  // `fail` is not used from here on, because it would close the descriptor a second time.
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return Fail(MakePathError("close", tmp, err));
  }
  // If `path` is a symbolic link, rename replaces the link itself and leaves its target alone.
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return Fail(MakePathError("rename", path, err));
  }
  SyncDir(dir);
  return {};
}

Result<> WriteFileExclusive(const std::string& path, std::string_view data, mode_t mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return Fail(MakePathError("open", path, errno));
  auto r = WriteAll(fd, data, path);
  // The first failure is the one reported: the sync runs after a complete write, and a close error
  // counts if nothing failed before. The close itself runs in either case.
  if (r && ::fsync(fd) != 0) r = Fail(MakePathError("sync", path, errno));
  if (::close(fd) != 0 && r) r = Fail(MakePathError("close", path, errno));
  // The file is this call's own, created above: a short one is not left under the name.
  if (!r) ::unlink(path.c_str());
  return r;
}

Result<> RemoveFile(const std::string& path) {
  if (::remove(path.c_str()) != 0 && errno != ENOENT) return Fail(MakePathError("remove", path, errno));
  return {};
}

// lstat does not follow links, so a link to a folder is removed and the folder's content stays.
// The first failure stops the work with the remaining entries in place.
Result<> RemoveAll(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return Fail(MakePathError("lstat", path, errno));
  }
  if (S_ISDIR(st.st_mode)) {
    DIR* d = ::opendir(path.c_str());
    if (!d) return Fail(MakePathError("open", path, errno));
    // Names are collected and the folder closed before anything is deleted, so entries do not
    // vanish under readdir and a deep tree does not hold a descriptor per level.
    std::vector<std::string> names;
    while (auto* ent = ::readdir(d)) {
      std::string name = ent->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(d);
    for (const auto& name : names)
      if (auto r = RemoveAll(JoinPath(path, name)); !r) return r;
  }
  return RemoveFile(path);
}

// A dangling link or a path that may not be looked up also counts as missing.
bool PathExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<std::string> FileInPlaceOfFolder(std::string dir) {
  while (true) {
    struct stat st;
    if (::stat(dir.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) return std::nullopt;
      return dir;
    }
    // For "a/f/x" where "a/f" is a file, stat fails with ENOTDIR, the climb moves to "a/f", and
    // that is returned. Any other error ends the search.
    if (errno != ENOTDIR) return std::nullopt;
    std::string parent = DirName(dir);
    if (parent == dir) return std::nullopt;
    dir = std::move(parent);
  }
}

// Works on text and does not look at links: "a/./b//../c" becomes "a/c".
std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  bool rooted = path[0] == '/';
  std::vector<std::string> out;
  for (const auto& part : Split(path, "/")) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // A ".." cancels the element before it unless that is itself a kept "..". At the start of a
      // rooted path it is dropped, so "/../x" gives "/x" while "../x" stays.
      if (!out.empty() && out.back() != "..") out.pop_back();
      else if (!rooted) out.push_back("..");
      continue;
    }
    out.push_back(part);
  }
  std::string joined = JoinStrings(out, "/");
  if (rooted) return "/" + joined;
  return joined.empty() ? "." : joined;
}

std::string JoinPath(std::initializer_list<std::string_view> parts) {
  std::string joined;
  for (auto p : parts) {
    if (p.empty()) continue;
    if (!joined.empty()) joined += "/";
    joined += p;
  }
  // Joining nothing gives "", where CleanPath would give ".".
  if (joined.empty()) return "";
  return CleanPath(joined);
}

// Trailing slashes are dropped first, so "a/b/" gives "b"; one character is kept so that "//" ends
// as "/".
std::string BaseName(std::string_view path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return "/";
  size_t pos = path.rfind('/');
  return std::string(pos == std::string_view::npos ? path : path.substr(pos + 1));
}

std::string DirName(std::string_view path) {
  size_t pos = path.rfind('/');
  if (pos == std::string_view::npos) return ".";
  // The slash is kept in the cut, so "/a" gives "/" and not ".". A trailing slash counts as a
  // separator: "a/b/" gives "a/b".
  return CleanPath(path.substr(0, pos + 1));
}

bool IsAbsPath(std::string_view path) { return !path.empty() && path[0] == '/'; }

Result<std::string> AbsPath(std::string_view path) {
  if (IsAbsPath(path)) return CleanPath(path);
  // A working directory too long for the buffer makes getcwd fail, and that error is returned.
  char buf[4096];
  if (!::getcwd(buf, sizeof buf)) return Fail(MakePathError("getwd", "", errno));
  return JoinPath(std::string_view(buf), path);
}

std::string TempDir() {
  std::string dir = Getenv("TMPDIR");
  return dir.empty() ? "/tmp" : dir;
}

Result<std::string> HomeDir() {
  std::string home = Getenv("HOME");
  if (!home.empty()) return home;
  // getpwuid returns storage that a later call may overwrite, so the folder is copied out at once.
  if (auto* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir) return std::string(pw->pw_dir);
  return Fail(Error("$HOME is not defined"));
}

// A relative $XDG_CONFIG_HOME is an error and does not fall back to $HOME. Unlike HomeDir, this
// does not consult the password database.
Result<std::string> UserConfigDir() {
  std::string dir = Getenv("XDG_CONFIG_HOME");
  if (!dir.empty()) {
    if (!IsAbsPath(dir)) return Fail(Error("path in $XDG_CONFIG_HOME is relative"));
    return dir;
  }
  std::string home = Getenv("HOME");
  if (home.empty()) return Fail(Error("neither $XDG_CONFIG_HOME nor $HOME are defined"));
  return JoinPath(home, ".config");
}

std::string Getenv(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

}  // namespace qb
