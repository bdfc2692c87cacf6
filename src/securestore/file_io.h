// The one place where the vault reads and writes files, so that tests can break a write off.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "securestore/unreadable_file.h"

namespace qb::securestore::internal {

// The payload of a symbolic link whose target does not exist, standing where a file of the vault
// belongs.
struct DanglingLink {
  std::string path;
  std::string target;
};

// The content of the vault's file at `path` ("vault.key", an item, the user's key file). A
// missing file is ErrNotExist. Refused at once, without reading or waiting: anything but a
// regular file (ErrNotRegular), a file over kMaxFileBytes (FileTooLarge), and a symbolic link
// whose target is missing ("open <path>: symbolic link to <target>, which does not exist",
// carrying DanglingLink, never ErrNotExist: nothing is ever made in the link's place).
Result<std::string> ReadVaultFile(const std::string& path);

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
