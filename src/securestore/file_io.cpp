/*
 * Reads and writes the vault's files through the shared file helpers, giving a link to nothing an
 * error of its own and letting test builds put a hook in place of the write.
 */
#include "securestore/file_io.h"

#include "base/files.h"

namespace qb::securestore::internal {

#ifdef QB_TEST_HOOKS
namespace {
WriteHook& Hook() {
  static WriteHook hook;
  return hook;
}
}  // namespace

void SetWriteHookForTest(WriteHook hook) { Hook() = std::move(hook); }
#endif

Result<std::string> ReadVaultFile(const std::string& path) {
  auto content = ReadRegularFileUpTo(path, kMaxFileBytes);
  // Only a not-exist error is looked at again; content and other failures pass through unchanged.
  if (content || !content.error().Is(ErrNotExist())) return content;
  if (auto target = DanglingLinkTarget(path)) {
    return Fail(Error::Typed(DanglingLink{path, *target},
                             "open " + path + ": symbolic link to " + *target + ", which does not exist"));
  }
  return content;
}

Result<> ReplaceFile(const std::string& path, std::string_view data) {
#ifdef QB_TEST_HOOKS
  if (Hook()) return Hook()(path, data);
#endif
  return WriteFileAtomic(path, data, 0600);
}

}  // namespace qb::securestore::internal
