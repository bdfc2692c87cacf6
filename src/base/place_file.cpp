#include "base/place_file.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <initializer_list>

#include "base/files.h"

namespace qb {
namespace {

#ifdef QB_TEST_HOOKS
PlacementCallsForTest& PlacementTestCalls() {
  static PlacementCallsForTest calls;
  return calls;
}
#endif

int LinkCall(const std::string& from, const std::string& to) {
#ifdef QB_TEST_HOOKS
  if (PlacementTestCalls().link) return PlacementTestCalls().link(from, to);
#endif
  return ::link(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int RenameNoReplaceCall(const std::string& from, const std::string& to) {
#ifdef QB_TEST_HOOKS
  if (PlacementTestCalls().rename_no_replace) return PlacementTestCalls().rename_no_replace(from, to);
#endif
  return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0 ? 0 : errno;
}

bool ErrnoOneOf(int err, std::initializer_list<int> values) {
  return std::find(values.begin(), values.end(), err) != values.end();
}

// link(2) refused because the file system makes no hard links, not because this link failed.
bool NoHardLinks(int err) { return ErrnoOneOf(err, {EPERM, EOPNOTSUPP, ENOTSUP, ENOSYS, EXDEV, EMLINK}); }

// renameat2(2) refused because the kernel or the file system does not know RENAME_NOREPLACE.
bool NoRenameNoReplace(int err) { return ErrnoOneOf(err, {EINVAL, ENOSYS, EOPNOTSUPP, ENOTSUP}); }

// Copies `finished` into a new file at `path`, created exclusively. A failed copy removes the
// file it created. The copy in memory is wiped afterwards: the file may hold a key.
Result<Placement> CopyIntoNewFile(const std::string& finished, const std::string& path) {
  auto content = ReadFile(finished);
  if (!content) return Fail(content.error());
  auto written = WriteFileExclusive(path, *content);
  OPENSSL_cleanse(content->data(), content->size());
  if (!written) {
    if (written.error().Is(ErrExist())) return Placement::kKept;  // appeared meanwhile
    return Fail(written.error());
  }
  return Placement::kCopied;
}

}  // namespace

#ifdef QB_TEST_HOOKS
void SetPlacementCallsForTest(PlacementCallsForTest calls) { PlacementTestCalls() = std::move(calls); }
#endif

// Three ways, each refusing to replace a file that holds the name:
// - a hard link gives the name in one step;
// - where the file system makes no hard links, a rename with RENAME_NOREPLACE does the same;
// - where that is unknown too (older kernels, some FUSE and network file systems), the content
//   goes into a file created exclusively. No file is replaced here either; only an interruption
//   between creating that file and the end of the copy (one small write) can leave it empty or
//   short, which its reader refuses as damaged instead of taking it for a new file. A plain
//   rename after a check for the name would instead replace a file that appeared in between,
//   losing it.
Result<Placement> PlaceWithoutReplacing(const std::string& finished, const std::string& path) {
  const int linked = LinkCall(finished, path);
  if (linked == 0) return Placement::kLinked;
  if (linked == EEXIST) return Placement::kKept;
  if (!NoHardLinks(linked)) return Fail(MakePathError("link", path, linked));

  const int renamed = RenameNoReplaceCall(finished, path);
  if (renamed == 0) return Placement::kRenamed;
  if (renamed == EEXIST) return Placement::kKept;
  if (!NoRenameNoReplace(renamed)) return Fail(MakePathError("rename", path, renamed));

  return CopyIntoNewFile(finished, path);
}

}  // namespace qb
