// The one place where the vault writes files, so that tests can break a write off.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace qb::securestore::internal {

// Replaces the file at `path` with `data`, owner read-write (0600), atomically: a write that
// fails or breaks off leaves the earlier file as it was.
Result<> ReplaceFile(const std::string& path, std::string_view data);

#ifdef QB_TEST_HOOKS
// Runs `hook` in place of every later write (an empty hook restores the real one). For fault
// injection in tests only; not safe to change while the vault is in use.
using WriteHook = std::function<Result<>(const std::string& path, std::string_view data)>;
void SetWriteHookForTest(WriteHook hook);
#endif

}  // namespace qb::securestore::internal
