/*
 * Picks the data directory and makes sure it exists. Resolve tries its candidates in order, each
 * only while dir is still empty, and passes the winner through AbsPath and EnsureDir.
 * PortableDirFor has already created its own folder by then, so for that candidate the last
 * EnsureDir only confirms it.
 */
#include "datadir/datadir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "base/files.h"
#include "base/strings.h"

namespace qb::datadir {

const Error& ErrInsideAppBundle() {
  static const Error e("datadir: executable is inside an app bundle");
  return e;
}

// Compares neighbouring components, so "/x/Foo.app/Contents/y" matches through the pair "Foo.app",
// "Contents", while a path ending in "Foo.app" does not. Writing the bound as i + 1 keeps the
// look-ahead inside the list.
bool InsideAppBundle(std::string_view path) {
  auto parts = Split(path, "/");
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    if (parts[i].size() >= 4 && HasSuffix(parts[i], ".app") && parts[i + 1] == "Contents") return true;
  }
  return false;
}

// stat follows symbolic links, so a link to a directory is accepted. The mode of an existing
// directory is left as it is; 0700 applies only to what is created here.
Result<> EnsureDir(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    // Saved at once, because later calls may overwrite errno.
    int err = errno;
    if (err == ENOENT) {
      if (auto r = MakeDirs(path, 0700); !r) return Fail(Errorf("datadir: create directory failed: %w", r.error()));
      return {};
    }
    return Fail(Errorf("datadir: probe directory failed: %w", MakePathError("stat", path, err)));
  }
  if (!S_ISDIR(st.st_mode)) return Fail(Errorf("datadir: %s already exists and is not a directory", path));
  return {};
}

namespace {
Result<std::string> ExecutablePath() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return Fail(MakePathError("readlink", "/proc/self/exe", errno));
  // readlink writes no terminating NUL, so the length must come from n.
  return std::string(buf, static_cast<size_t>(n));
}

// Falls back to the path as given when it cannot be resolved, for instance because it does not
// exist.
std::string ResolveLinks(const std::string& path) {
  char buf[PATH_MAX];
  if (::realpath(path.c_str(), buf)) return buf;
  return path;
}
}  // namespace

Result<std::string> PortableDirFor(const std::string& exe_path) {
  std::string exe = exe_path;
  if (!IsAbsPath(exe)) {
    if (HasPrefix(exe, "./")) exe = exe.substr(2);
    auto abs = AbsPath(exe);
    if (!abs) return Fail(abs.error());
    exe = *abs;
  }
  // Links are resolved before the bundle test and before the folder is placed, so a program
  // started through a link uses the folder beside the real file.
  exe = ResolveLinks(exe);
  if (InsideAppBundle(exe)) return Fail(ErrInsideAppBundle());
  std::string candidate = JoinPath(DirName(exe), kPortableFolderName);
  if (auto r = EnsureDir(candidate); !r) return Fail(r.error());
  return candidate;
}

Result<std::string> Resolve(std::string_view cli_value) {
  std::string dir(cli_value);
  if (dir.empty()) dir = Getenv(kEnvDataDir);
  if (dir.empty()) {
    // Errors are dropped here on purpose of the order of candidates: an unusable portable folder
    // leaves dir empty and the standard folder is tried next. A directory from the command line or
    // the environment has no such fallback; its failure is returned.
    if (auto exe = ExecutablePath()) {
      if (auto portable = PortableDirFor(*exe)) dir = *portable;
    }
  }
  if (dir.empty()) {
    auto config = UserConfigDir();
    if (!config) return Fail(Errorf("datadir: parse platform standard directory failed: %w", config.error()));
    dir = JoinPath(*config, kStandardFolderName);
  }
  if (dir.empty()) return Fail(Error("datadir: cannot determine data directory"));
  auto abs = AbsPath(dir);
  if (!abs) return Fail(Errorf("datadir: convert absolute path failed: %w", abs.error()));
  if (auto r = EnsureDir(*abs); !r) return Fail(r.error());
  return *abs;
}

}  // namespace qb::datadir
