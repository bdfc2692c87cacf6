#include "datasource/zotero/snapshot_files.h"

#include <cerrno>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "base/files.h"

namespace qb::datasource::zotero {
namespace {

// Closes a descriptor when the scope ends.
struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

Result<> CopyFile(const std::string& source, const std::string& dest) {
  // Opened without waiting, then refused unless it is a regular file: a named pipe or a device
  // in Zotero's place would otherwise hold the copy, and the run, for as long as it stays open.
  int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (in < 0) return Fail(Errorf("zotero: open snapshot source failed: %w", MakePathError("open", source, errno)));
  FdCloser in_closer{in};
  struct stat st;
  if (::fstat(in, &st) != 0) {
    return Fail(Errorf("zotero: open snapshot source failed: %w", MakePathError("stat", source, errno)));
  }
  if (!S_ISREG(st.st_mode)) {
    return Fail(Errorf("zotero: open snapshot source failed: %w", Errorf("open %s: not a regular file", source)));
  }
  int out = ::open(dest.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (out < 0)
    return Fail(Errorf("zotero: create snapshot secondary local copy failed: %w", MakePathError("open", dest, errno)));
  FdCloser out_closer{out};

  // The kernel copies without a buffer of ours (no megabyte to clear and fault in on every
  // run). Where it cannot copy between these two files, reading and writing go on from where
  // it stopped, and report what fails.
  // A file system that answers "nothing to copy" for a file that holds something is read too.
  bool done = false;
  off_t total = 0;
  while (!done) {
    ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, size_t{1} << 30, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      done = n == 0 && (total > 0 || st.st_size == 0);
      break;
    }
    total += n;
  }
  std::vector<char> buffer(done ? 0 : size_t{1} << 20);
  while (!done) {
    ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(Errorf("zotero: copy snapshot failed: %w", MakePathError("read", source, errno)));
    }
    if (n == 0) break;
    const char* p = buffer.data();
    size_t left = static_cast<size_t>(n);
    while (left > 0) {
      ssize_t w = ::write(out, p, left);
      if (w < 0) {
        if (errno == EINTR) continue;
        return Fail(Errorf("zotero: copy snapshot failed: %w", MakePathError("write", dest, errno)));
      }
      p += w;
      left -= static_cast<size_t>(w);
    }
  }
  out_closer.fd = -1;
  if (::close(out) != 0 && errno != EINTR)
    return Fail(Errorf("zotero: copy snapshot failed: %w", MakePathError("close", dest, errno)));
  return {};
}

}  // namespace

Result<std::string> MakeSnapshotDir() {
  std::string pattern = JoinPath(TempDir(), "folioscribe-snapshot-XXXXXX");
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (::mkdtemp(buffer.data()) == nullptr)
    return Fail(Errorf("zotero: create temporary snapshot directory failed: %w", MakePathError("mkdtemp", pattern, errno)));
  std::string dir(buffer.data());
  ::chmod(dir.c_str(), 0700);
  return dir;
}

Result<std::vector<std::string>> CopyDatabaseFiles(const std::string& source_db, const std::string& dir) {
  std::vector<std::string> copied;
  std::string name = BaseName(source_db);
  if (auto r = CopyFile(source_db, JoinPath(dir, name)); !r) return Fail(r.error());
  copied.push_back(name);
  // Zotero writes either through a write-ahead log or a rollback journal; whichever is there
  // belongs to the database's current state.
  for (const char* suffix : {"-wal", "-journal"}) {
    std::string side = source_db + suffix;
    struct stat st;
    if (::stat(side.c_str(), &st) != 0) continue;
    if (auto r = CopyFile(side, JoinPath(dir, name + suffix)); !r) return Fail(r.error());
    copied.push_back(name + suffix);
  }
  return copied;
}

}  // namespace qb::datasource::zotero
