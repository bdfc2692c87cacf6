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

Result<> ReplaceFile(const std::string& path, std::string_view data) {
#ifdef QB_TEST_HOOKS
  if (Hook()) return Hook()(path, data);
#endif
  return WriteFileAtomic(path, data, 0600);
}

}  // namespace qb::securestore::internal
